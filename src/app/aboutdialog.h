#pragma once

#include <QDialog>
#include <QMargins>

class QLabel;
class QPushButton;

// The about box: product name and version on a white panel, one OK button.
// OK (click, Enter, Space) gives 1, the close box 2; Escape does nothing.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultClosed = 2;

    explicit AboutDialog(QWidget *parent = nullptr);

    int exec() override;

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void centre(const QMargins &frame);

    QWidget *m_panel = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_productNameLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_webLabel = nullptr;
    QLabel *m_mailLabel = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QPushButton *m_okButton = nullptr;
    bool m_placed = false;
    bool m_awaitingFrame = false; // centred by a guessed frame, its own not known yet
    QMargins m_guessedFrame;
};
