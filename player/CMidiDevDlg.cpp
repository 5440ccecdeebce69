#include "CMidiDevDlg.h"

#include "DlgTemplate.h"
#include "MidiOut.h"
#include "OutputPortName.h"
#include "Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <array>
#include <optional>

namespace {

using enum DlgItemKind;

// Template 105.
const std::array kMidiDevItems{
    DlgItemTemplate{CMidiDevDlg::kIdUseMapper, CheckBox, "Use Midi Mapper", 7, 7, 68, 10, kTabStop},
    DlgItemTemplate{IDC_STATIC, StaticText, "Output Port: ", 7, 25, 44, 8, kStyleNone},
    DlgItemTemplate{CMidiDevDlg::kIdPort, ComboBox, nullptr, 67, 23, 186, 30, kTabStop},
    DlgItemTemplate{IDOK, DefPushButton, "OK", 149, 49, 50, 14, kTabStop},
    DlgItemTemplate{IDCANCEL, PushButton, "Cancel", 203, 49, 50, 14, kTabStop},
};

const DlgTemplate kMidiDevTemplate{IDD_MIDIDEV,
                                   "MIDI Device Setting",
                                   260,
                                   70,
                                   "MS Shell Dlg",
                                   8,
                                   kDlgPopup | kDlgCaption | kDlgSysMenu | kDlgModalFrame,
                                   kMidiDevItems};

// A device name is copied into a buffer of 256 characters, terminator included.
constexpr int kMaxDeviceName = 255;

} // namespace

CMidiDevDlg::CMidiDevDlg(TonveloSettings& settings, QWidget* pParent)
    : QDialog(pParent), m_settings(settings) {
    CreateFromTemplate(this, kMidiDevTemplate);
    m_checkUseMapper = GetDlgItemAs<QCheckBox>(this, kIdUseMapper);
    m_comboPort = GetDlgItemAs<QComboBox>(this, kIdPort);
    // The box stands right of its text.
    m_checkUseMapper->setLayoutDirection(Qt::RightToLeft);
    connect(m_checkUseMapper, &QCheckBox::clicked, this, &CMidiDevDlg::OnBnClickedUseMapper);
    connect(GetDlgItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this,
            &CMidiDevDlg::accept);
    connect(GetDlgItemAs<QPushButton>(this, IDCANCEL), &QPushButton::clicked, this,
            &CMidiDevDlg::reject);
}

int CMidiDevDlg::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CMidiDevDlg::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_bUseMapper = m_checkUseMapper->isChecked() ? 1 : 0;
    else
        m_checkUseMapper->setChecked(m_bUseMapper != 0);
}

bool CMidiDevDlg::OnInitDialog() {
    m_bUseMapper = m_settings.m_bUseMidiMapper;
    UpdateData(false);

    // Unsorted, so that an item's index is its device number.
    m_comboPort->clear();
    m_deviceNames = platform::MidiOutDeviceNames(); // a failed query lists an empty name
    m_nGoneItem = -1;
    for (const std::string& strName : m_deviceNames)
        m_comboPort->addItem(QString::fromStdString(strName).left(kMaxDeviceName));
    const auto nDevices = static_cast<int64_t>(m_deviceNames.size());
    int32_t nSel = m_settings.m_nMidiDevNum;
    if (!m_settings.m_strMidiDevName.empty()) {
        // The saved port by its name, wherever the list has moved it.
        const std::optional<std::size_t> nNow =
            nSel >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(nSel)) : std::nullopt;
        if (const auto nFound =
                platform::FindPortByName(m_deviceNames, m_settings.m_strMidiDevName, nNow)) {
            nSel = static_cast<int32_t>(*nFound);
        } else {
            // Shown as gone rather than standing in with another port; chosen again on OK
            // unless the user picks another.
            m_nGoneItem = m_comboPort->count();
            m_comboPort->addItem(
                QString::fromStdString(m_settings.m_strMidiDevName).left(kMaxDeviceName) +
                QStringLiteral(" (gone)"));
        }
    }
    if (m_nGoneItem >= 0) {
        m_comboPort->setCurrentIndex(m_nGoneItem);
    } else if (nDevices > 0) {
        // A stored number past the list picks device 0; a negative one selects nothing.
        if (nSel >= nDevices) nSel = 0;
        m_comboPort->setCurrentIndex(nSel < 0 ? -1 : nSel);
    }

    UpdateData(true);
    UpdatePortCombo();
    return true;
}

void CMidiDevDlg::OnBnClickedUseMapper() {
    UpdateData(true);
    UpdatePortCombo();
}

void CMidiDevDlg::OnOK() {
    UpdateData(true);
    m_settings.m_bUseMidiMapper = m_bUseMapper;
    // Kept also when the mapper is chosen, so that the device is pre-selected next time.
    const int nSel = m_comboPort->currentIndex();
    if (nSel >= 0 && nSel == m_nGoneItem) {
        // The gone port stays the choice, by its name, for when it comes back.
    } else if (nSel >= 0 && nSel < static_cast<int>(m_deviceNames.size())) {
        m_settings.m_nMidiDevNum = nSel;
        m_settings.m_strMidiDevName = m_deviceNames[static_cast<std::size_t>(nSel)];
    } else {
        m_settings.m_nMidiDevNum = -1;
        m_settings.m_strMidiDevName.clear();
    }
    QDialog::accept();
}

void CMidiDevDlg::UpdatePortCombo() {
    m_comboPort->setEnabled(!m_deviceNames.empty() && m_bUseMapper == 0);
}
