/*
 * Keeps the options and the main window's geometry in one INI file, whose path is the common
 * application data folder plus a deciphered relative path. LoadSettingsFile reads the file once
 * and sets or clears a flag that records a refused file. The geometry read and every write check
 * that flag and return early, so a refused file is never touched. Writes go one key at a time
 * through ini::WriteValue, after PrepareSettingsFolder has made the folder. The Keys table maps
 * each Setting to its key text, fallback and write-back flag.
 */
#include "app/settings.h"

#include "app/inifile.h"
#include "platform/folders.h"
#include "platform/literals/literal_values.h"
#include "platform/literals/literals.h"
#include "platform/msgbox.h"

#include <QFileInfo>

QString SettingsFilePath() {
    QString folder = platform::CommonAppDataFolder();
    if (folder.isEmpty())
        return {};
    // Trailing slashes are trimmed because the appended path begins with "/", so "/srv//" becomes
    // "/srv" and the result has no "//". The size check keeps a lone "/" as it is.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder + QString::fromUtf8(DecipherName(EncSettingsPath));
}

bool PrepareSettingsFolder() {
    const QString path = SettingsFilePath();
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).path();
    // When the folder already exists, true is returned without trying to create it.
    return platform::DirectoryExists(folder) || platform::ForceDirectories(folder);
}

namespace {

// Set when this session's settings file was refused at start-up: it is then never written.
bool settingsRefused = false;

// Rows are listed in the enum's order, which SettingRows hands out unchanged. Each Setting needs
// exactly one row here.
constexpr SettingKey Keys[] = {
    {Setting::OutputFolder, "OutputFolder", nullptr, true},
    {Setting::OutputFormat, "OutputFormat", "0", false},
    {Setting::Range, "Range", "0", false},
    {Setting::FirstPage, "FirstPage", "", false},
    {Setting::LastPage, "LastPage", "", false},
    {Setting::Dpi, "Dpi", "150", true},
    {Setting::JPEGQuality, "JPEGQuality", "75", false},
    {Setting::TiffFormat, "TiffFormat", "1", false},
    {Setting::OutputColor, "OutputColor", "0", false},
    {Setting::EachPage, "EachPage", "1", true},
    {Setting::Lossless, "Lossless", "0", false},
};

} // namespace

std::span<const SettingKey> SettingRows() {
    return Keys;
}

const SettingKey& SettingRow(Setting id) {
    // Linear search; with eleven rows a lookup costs at most eleven comparisons.
    for (const SettingKey& row : Keys) {
        if (row.id == id)
            return row;
    }
    // Reached only for a Setting that has no row in Keys.
    Q_UNREACHABLE();
}

QString StoredSetting(const QByteArray& content, Setting id) {
    return ini::ReadValue(content, SettingsSection, QString::fromLatin1(SettingRow(id).key));
}

QByteArray LoadSettingsFile() {
    // Cleared first, so each call judges the file afresh and can lift an earlier refusal.
    settingsRefused = false;
    const QString path = SettingsFilePath();
    if (path.isEmpty())
        return {};
    QByteArray content;
    ini::Encoding encoding;
    QString why;
    if (ini::LoadFile(path, &content, &encoding, &why))
        return content;
    // Set before the box appears, so from now on the geometry read and every write return early.
    settingsRefused = true;
    platform::MessageBox(platform::BoxKind::Error,
                         QStringLiteral("The settings file %1 cannot be used: %2.\n\n"
                                        "Pixolund starts with the default settings and leaves the "
                                        "file as it is; changes are not saved in this session.")
                             .arg(path, why));
    return {};
}

namespace {

const QString WindowSection = QStringLiteral("Window");
const QString GeometryKey = QStringLiteral("Geometry");

} // namespace

QByteArray StoredWindowGeometry() {
    const QString path = SettingsFilePath();
    if (path.isEmpty() || settingsRefused)
        return {};
    // Reads the file again on each call instead of using the content LoadSettingsFile returned. A
    // missing key gives empty text, which decodes to an empty array.
    const QString text = ini::ReadValue(ini::ReadFile(path), WindowSection, GeometryKey);
    return QByteArray::fromBase64(text.toLatin1());
}

void WriteWindowGeometry(const QByteArray& geometry) {
    const QString path = SettingsFilePath();
    if (path.isEmpty() || settingsRefused)
        return;
    // The result is ignored; a missing folder just makes the write below fail silently.
    PrepareSettingsFolder();
    ini::WriteValue(path, WindowSection, GeometryKey, QString::fromLatin1(geometry.toBase64()));
}

bool WriteSetting(Setting id, const QString& value) {
    const QString path = SettingsFilePath();
    if (path.isEmpty() || settingsRefused)
        return true;
    PrepareSettingsFolder(); // a failure shows up as a failed write below
    const QString key = QString::fromLatin1(SettingRow(id).key);
    if (ini::WriteValue(path, SettingsSection, key, value))
        return true;
    platform::MessageBox(platform::BoxKind::Error,
                         QStringLiteral("Unable to write to %1").arg(path));
    return false;
}

QString DefaultOutputFolder() {
    QString documents = platform::DocumentsFolder();
    while (documents.size() > 1 && documents.endsWith(u'/'))
        documents.chop(1);
    return documents + QStringLiteral("/Pixolund");
}
