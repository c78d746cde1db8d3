// The Linux side of the Windows build's PDF tests: under Wine there is no
// qpdf, no reader and no pdfsig, so those tests leave their files and what to
// check of them in SEALDAY_HOST_CHECKS, and this runs the checks here.
#include "pdftesting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>

using namespace pdftesting;

TEST(HostChecks, OfTheWindowsRun) {
    const QString dir = qEnvironmentVariable("SEALDAY_HOST_CHECKS");
    if (dir.isEmpty())
        GTEST_SKIP() << "checks what the Windows build's tests left in SEALDAY_HOST_CHECKS";
    const QStringList checks = QDir(dir).entryList({QStringLiteral("*.check")}, QDir::Files, QDir::Name);
    if (checks.isEmpty()) // only tests that need no host check ran
        GTEST_SKIP() << "the Windows run left nothing to check in " << dir.toStdString();
    for (const QString &name : checks) {
        QFile file(dir + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QJsonObject check = QJsonDocument::fromJson(file.readAll()).object();
        const QString kind = check.value(QStringLiteral("kind")).toString();
        QStringList args;
        for (const QJsonValue &arg : check.value(QStringLiteral("args")).toArray())
            args << arg.toString();
        SCOPED_TRACE(QStringLiteral("%1: %2 of %3 (%4)")
                         .arg(check.value(QStringLiteral("test")).toString(), kind,
                              check.value(QStringLiteral("shown")).toString(), name)
                         .toStdString());
        EXPECT_EQ(runCheck(kind, dir + QLatin1Char('/') + check.value(QStringLiteral("file")).toString(), args), QString());
    }
    std::cout << checks.size() << " checks of the Windows run\n";
}
