#include "platform/shellquote.h"

#include <QList>

#include <string_view>

namespace platform {

namespace {

// What glibc's iswprint refuses, and so what ls escapes.
bool Unprintable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The escape of an unprintable character without its backslash: a letter where C has one, else
// the octal of each of its UTF-8 bytes.
QString EscapeOf(char32_t c) {
    static const char letters[] = "abtnvfr"; // 7 to 13
    if (c >= 7 && c <= 13)
        return QString(QLatin1Char(letters[c - 7]));
    QString escape;
    const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
    for (const char byte : bytes) {
        if (!escape.isEmpty())
            escape += QLatin1Char('\\');
        escape += QStringLiteral("%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    }
    return escape;
}

// Characters a shell acts on anywhere in a word.
bool ShellSpecial(char32_t c) {
    return c < 128 &&
           std::string_view("!\"$&()*;<=>?[\\^`| ").find(char(c)) != std::string_view::npos;
}

// GNU's test for quoting a name in double quotes instead: every character means the same to C
// and to a shell inside them.
bool DoubleQuotable(char32_t c, bool first, bool alone) {
    if (c == U'\'' || c == U' ' || ((c == U'#' || c == U'~') && first) ||
        ((c == U'{' || c == U'}') && alone))
        return true;
    if (ShellSpecial(c) || c == U'#' || c == U'~' || c == U'{' || c == U'}')
        return false;
    return !Unprintable(c);
}

} // namespace

QString ShellQuoted(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("''");
    const QList<uint> chars = name.toUcs4();
    const bool alone = chars.size() == 1;
    bool quote = false, singleQuote = false, doubleQuotable = true;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const bool first = i == 0;
        singleQuote = singleQuote || c == U'\'';
        doubleQuotable = doubleQuotable && DoubleQuotable(c, first, alone);
        quote = quote || ShellSpecial(c) || c == U'\'' || Unprintable(c) ||
                ((c == U'#' || c == U'~') && first) || ((c == U'{' || c == U'}') && alone);
    }
    if (!quote)
        return name;
    if (singleQuote && doubleQuotable)
        return QLatin1Char('"') + name + QLatin1Char('"');
    // In single quotes, leaving them for $'...' around each run of escapes.
    QString out = QStringLiteral("'");
    bool escaping = false;
    for (const uint c : chars) {
        if (Unprintable(c)) {
            if (!escaping)
                out += QStringLiteral("'$'");
            escaping = true;
            out += QLatin1Char('\\') + EscapeOf(c);
            continue;
        }
        if (c == U'\'') {
            out += QStringLiteral("'\\''");
            escaping = false;
            continue;
        }
        if (escaping)
            out += QStringLiteral("''");
        escaping = false;
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    return out + QLatin1Char('\'');
}

QString ControlsEscaped(const QString& text) {
    QString out;
    for (const uint c : text.toUcs4()) {
        if (Unprintable(c))
            out += QLatin1Char('\\') + EscapeOf(c);
        else
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    return out;
}

} // namespace platform
