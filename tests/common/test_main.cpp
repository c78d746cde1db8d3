// One main for every test program: Qt's offscreen platform unless the caller
// chose one, Qt's test paths so the user's settings are never touched, and the
// application's set-up (fonts, tooltips, icon).
#include "app/appsetup.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    setUpApplication(app);
    return RUN_ALL_TESTS();
}
