#include "CMidiDevDlg.h"

#include "DlgTemplate.h"
#include "MidiOut.h"
#include "Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <array>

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
    const uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (uint32_t i = 0; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        platform::MidiOutGetDevCaps(i, &caps); // a failed query lists an empty name
        m_comboPort->addItem(QString::fromStdString(caps.strName).left(kMaxDeviceName));
    }
    if (nDevices > 0) {
        // A stored number past the list picks device 0; a negative one selects nothing.
        const int32_t nSel = m_settings.m_nMidiDevNum < static_cast<int64_t>(nDevices)
                                 ? m_settings.m_nMidiDevNum
                                 : 0;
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
    m_settings.m_nMidiDevNum = m_comboPort->currentIndex();
    QDialog::accept();
}

void CMidiDevDlg::UpdatePortCombo() {
    m_comboPort->setEnabled(m_comboPort->count() > 0 && m_bUseMapper == 0);
}
