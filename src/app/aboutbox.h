#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: product name and version on a white panel, one OK button.
// OK (click, Enter, Space) gives 1, the close box 2; Escape does nothing.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultClosed = 2;

    explicit TAboutBox(QWidget *parent = nullptr);

    int exec() override;

    QWidget *Panel1 = nullptr;
    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Notice = nullptr;
    QPushButton *OKButton = nullptr;

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_placed = false;
};
