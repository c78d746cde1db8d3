// One main for every test program: Qt's offscreen platform unless the caller
// chose one, Qt's test paths so the user's settings are never touched, and the
// application's set-up (fonts, tooltips, icon), and the PDF module of this build.
#include "app/appsetup.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
#ifdef SEALDAY_PDF_MODULE_PATH
    // The test programs live apart from the program, beside which the PDF module is looked for.
    qputenv("SEALDAY_PDF_MODULE", SEALDAY_PDF_MODULE_PATH);
#endif
    QApplication app(argc, argv);
    setUpApplication(app);
    return RUN_ALL_TESTS();
}
