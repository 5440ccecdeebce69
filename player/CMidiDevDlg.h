// "MIDI Device Setting": the choice between the MIDI mapper and one output device, written into
// the application's settings on OK. It opens no device itself.
#pragma once

#include "Settings.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;

class CMidiDevDlg : public QDialog {
    Q_OBJECT
public:
    // Controls of template 105.
    static constexpr int kIdUseMapper = 1021;
    static constexpr int kIdPort = 1023;

    explicit CMidiDevDlg(TonveloSettings& settings, QWidget* pParent = nullptr);

    // Runs the dialog modally; IDOK or IDCANCEL.
    int DoModal();

    int32_t m_bUseMapper = 0;
    QComboBox* m_comboPort = nullptr;

protected:
    void DoDataExchange(bool bSaveAndValidate);
    void UpdateData(bool bSaveAndValidate) { DoDataExchange(bSaveAndValidate); }
    bool OnInitDialog();
    void OnBnClickedUseMapper();
    void OnOK();
    void UpdatePortCombo();

    // OK, and Enter on the default button, take the settings; Cancel and the close box leave
    // them as they were.
    void accept() override { OnOK(); }

private:
    TonveloSettings& m_settings;
    QCheckBox* m_checkUseMapper = nullptr;
    // The devices' full names, item i being device i.
    std::vector<std::string> m_deviceNames;
    // The item that stands for the saved port when it is gone from the list; -1 when none.
    int m_nGoneItem = -1;
};
