#pragma once

// The rendering tests' fixture PDFs for the tests that run on Qt, made by their script,
// tests/render/make_fixtures.py (the tests have its path as FIXTURE_SCRIPT).

#include <QFileInfo>
#include <QProcess>
#include <QString>

// Every fixture PDF into `folder`; false when the script failed.
inline bool MakeFixturePdfs(const QString& script, const QString& folder) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {script, folder});
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// One PDF written to `target` by a call of the script's own functions, such as
// "heavy_page(levels=4)"; false when that failed.
inline bool MakeFixturePdf(const QString& script, const QString& target, const QString& call) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); "
                                  "import make_fixtures as m; "
                                  "open(sys.argv[2], 'wb').write(m.%1)")
                       .arg(call),
                   QFileInfo(script).path(), target});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
