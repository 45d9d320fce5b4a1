/*
 * Turns the engine's events for the convert command into terminal output and an optional JSON
 * report. For each file position the engine calls FileStarted, then PagesDone any number of times,
 * then FileConverted, FileFailed or FileStopped; RunAborted, Fatal and PassError instead fail
 * every convertible file still open through FailTheRest. The finished set, start timers, in-hand
 * progress, failure flag and progress-line flag are shared by events from the pass and its
 * progress watch, so each event takes m_mutex before touching them. The progress line is redrawn
 * in place with a carriage return and an erase-line escape, and any line meant to stay first
 * clears it through ClearProgressLine.
 */
#include "app/batchreport.h"

#include "engine/pdffile.h"
#include "platform/shellquote.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QFileInfo>

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

// Each call writes and flushes, so the text is in the stream before the next call prints to stdout
// or stderr.
void PrintText(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The path is shell-quoted and control characters in the reason are escaped, so a name or reason
// holding a newline still prints as one line.
void PrintFailure(const QString& path, const QString& reason) {
    PrintText(stderr, QStringLiteral("%1: %2\n")
                          .arg(platform::ShellQuoted(path), platform::ControlsEscaped(reason)));
}

// Unbuffered makes each add reach the file as soon as it is written; `why` is written only on
// failure and must then point somewhere.
bool JsonReport::open(const QString& path, QString* why) {
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return true;
    *why = m_file.errorString();
    return false;
}

void JsonReport::add(const QString& pdf, std::optional<int> pages, int images, double seconds,
                     const QString& status, const QString& reason) {
    // Seconds are rounded to milliseconds: 1.23456 gives qRound(1234.56) = 1235, written as 1.235.
    // An unknown page count is written as JSON null.
    const QJsonObject line{{QStringLiteral("path"), pdf},
                           {QStringLiteral("pages"), pages ? QJsonValue(*pages) : QJsonValue()},
                           {QStringLiteral("images"), images},
                           {QStringLiteral("seconds"), qRound(seconds * 1000) / 1000.0},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("reason"), reason}};
    // The lock only covers the write, so lines from files ending at once never interleave.
    std::lock_guard lock(m_mutex);
    m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QString BatchReport::PathAt(int position) const {
    const TPdffile* entry = m_list.at(position);
    return entry ? entry->FilePath() : QString();
}

// m_lineOpen is set only by PagesDone, which returns early off a terminal, so output that is no
// terminal never gets these escapes.
void BatchReport::ClearProgressLine() {
    if (m_lineOpen)
        PrintText(stdout, QStringLiteral("\r\033[K"));
    m_lineOpen = false;
}

// The timer feeds the report's seconds; a file never started keeps an invalid timer and reports 0.
void BatchReport::FileStarted(int position) {
    std::lock_guard lock(m_mutex);
    m_started[position].start();
}

// With m_mutex held.
void BatchReport::AddJson(int position, const QString& status, const QString& reason) {
    // Pages is the engine's text; anything that is not a number is reported as null. For a
    // one-file request, a 12-page multi-page TIFF that converted counts 1 image, and one that
    // failed after 5 pages counts 0.
    const TPdffile* entry = m_list.at(position);
    if (!m_json || !entry)
        return;
    bool counted = false;
    const int pages = entry->Pages().toInt(&counted);
    const QElapsedTimer started = m_started.value(position);
    // A multi-page TIFF is one image however many pages it holds, and on disk only once its
    // file converted: a file that failed or stopped part-way leaves none.
    const int written = entry->PagesWritten();
    const bool oneFile = pxconv::writesOneFile(m_request);
    const bool whole = status == QLatin1String("converted");
    m_json->add(entry->FilePath(), counted ? std::optional(pages) : std::nullopt,
                oneFile ? (whole && written > 0 ? 1 : 0) : written,
                started.isValid() ? double(started.nsecsElapsed()) / 1e9 : 0.0, status, reason);
}

namespace {

int TerminalColumns() {
    winsize size{};
    // 80 columns stand in when stdout is no terminal or reports a width of 0.
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

} // namespace

QString BatchReport::ProgressLine() const {
    // The count names the file being worked on, not the finished ones: with 3 of 10 finished it
    // reads "[4/10]".
    const QString count = QStringLiteral("[%1/%2] ").arg(m_finished.size() + 1).arg(m_list.count());
    if (m_inHand.size() == 1) {
        const PageProgress& p = m_inHand.first();
        // One file in hand shows its whole path and current page; several show only file names, to
        // keep the line short.
        return count + QStringLiteral("%1: page %2 of %3")
                           .arg(platform::ShellQuoted(PathAt(m_inHand.firstKey())))
                           .arg(p.pageInHand())
                           .arg(p.pagesInRange);
    }
    // Several files side by side: each by its name, with the pages it has written.
    QStringList files;
    for (auto it = m_inHand.cbegin(); it != m_inHand.cend(); ++it)
        files << QStringLiteral("%1 %2/%3")
                     .arg(platform::ShellQuoted(QFileInfo(PathAt(it.key())).fileName()))
                     .arg(it->pagesDone)
                     .arg(it->pagesInRange);
    return count + files.join(QStringLiteral(", "));
}

// Takes no lock: every caller already holds m_mutex.
void BatchReport::Finished(int position) {
    m_finished.insert(position);
    m_inHand.remove(position);
}

void BatchReport::PagesDone(int position, const PageProgress& progress) {
    std::lock_guard lock(m_mutex);
    // A file already finished is not put back in hand, so a progress event arriving after its
    // result cannot redraw it.
    if (!m_terminal || progress.pagesInRange <= 0 || m_finished.contains(position))
        return;
    m_inHand[position] = progress;
    QString line = ProgressLine();
    // A line longer than the terminal would wrap, and the next one could not overwrite it.
    const int columns = TerminalColumns() - 1;
    if (line.size() > columns)
        line = line.left(std::max(0, columns - 1)) + QChar(0x2026);
    PrintText(stdout, QStringLiteral("\r\033[K") + line);
    m_lineOpen = true;
}

void BatchReport::FileConverted(int position, const QString& note) {
    std::lock_guard lock(m_mutex);
    Finished(position);
    const TPdffile* entry = m_list.at(position);
    // Every image stood there already (--on-conflict skip): said even off a terminal, as the
    // user asked to be told.
    const bool upToDate = entry && entry->PagesWritten() == 0 && entry->PagesKept() > 0;
    AddJson(position, upToDate ? QStringLiteral("up to date") : QStringLiteral("converted"), note);
    // A note (pages skipped) is told even off a terminal: the run did less than asked.
    if (!m_terminal && !upToDate && note.isEmpty())
        return;
    ClearProgressLine();
    const QString outcome = (upToDate ? QStringLiteral("up to date") : QStringLiteral("done")) +
                            (note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note));
    const QString path = platform::ShellQuoted(PathAt(position));
    if (!m_terminal) {
        PrintText(stdout, QStringLiteral("%1: %2\n").arg(path, outcome));
        return;
    }
    // The count is read after Finished, so the fourth file to finish reads "[4/10]".
    PrintText(stdout, QStringLiteral("[%1/%2] %3: %4\n")
                          .arg(m_finished.size())
                          .arg(m_list.count())
                          .arg(path, outcome));
}

// The engine tells why it could not open a file only by its error: a file it never counted the
// pages of and that can be read was refused for its password or its content.
QString BatchReport::Reason(int position, const QString& reason, int error) const {
    const TPdffile* entry = m_list.at(position);
    // ERANGE means the page list matched no page; the wording follows the count: "it has 1 page",
    // "it has 3 pages".
    if (entry && error == ERANGE)
        return QStringLiteral("--pages %1 names no page of the file: it has %2 %3")
            .arg(QString::fromStdString(m_request.pageList), entry->Pages(),
                 entry->Pages() == QLatin1String("1") ? QStringLiteral("page")
                                                      : QStringLiteral("pages"));
    // A counted page total means the engine opened the file, so its own reason stands.
    if (!entry || !entry->Pages().isEmpty())
        return reason;
    // EACCES on a file the process can read points at the password: none given, or the wrong one;
    // an unreadable file keeps the system's reason.
    if (error == EACCES && ::access(QFile::encodeName(entry->FilePath()).constData(), R_OK) == 0)
        return entry->Password().isEmpty()
                   ? QStringLiteral("The file is password protected. Give its password with "
                                    "--password-stdin.")
                   : QStringLiteral("wrong password");
    if (error == EINVAL)
        return QStringLiteral("File Format is not Valid.");
    return reason;
}

bool BatchReport::FileFailed(int position, const QString& reason, int error) {
    // Reason reads only the list and the request, so it runs before the lock is taken.
    const QString why = Reason(position, reason, error);
    std::lock_guard lock(m_mutex);
    Finished(position);
    m_failed = true;
    AddJson(position, QStringLiteral("failed"), why);
    ClearProgressLine();
    PrintFailure(PathAt(position), why);
    return true;
}

void BatchReport::FileStopped(int position) {
    std::lock_guard lock(m_mutex);
    Finished(position);
    m_failed = true;
    AddJson(position, QStringLiteral("stopped"), QStringLiteral("stopped"));
    ClearProgressLine();
    PrintFailure(PathAt(position), QStringLiteral("stopped"));
}

void BatchReport::RunAborted(const QString& text) {
    FailTheRest(text);
}

void BatchReport::FailTheRest(const QString& reason) {
    std::lock_guard lock(m_mutex);
    ClearProgressLine();
    for (int i = 0; i < m_list.count(); ++i) {
        const TPdffile* entry = m_list.at(i);
        // Files that cannot be converted or have already finished are skipped, so each file gets a
        // single result line and report entry.
        if (entry && IsConvertible(entry->State()) && !m_finished.contains(i)) {
            Finished(i);
            m_failed = true;
            AddJson(i, QStringLiteral("failed"), reason);
            PrintFailure(entry->FilePath(), reason);
        }
    }
}

void BatchReport::Fatal(const QString& text) {
    // "Error opening a PDF file.(reason)" names the file's reason; other texts stand as they are.
    static const QString prefix = QStringLiteral("Error opening a PDF file.(");
    // "Error opening a PDF file.(bad header)" fails the rest with "bad header".
    if (text.startsWith(prefix) && text.endsWith(QLatin1Char(')')))
        FailTheRest(text.mid(prefix.size(), text.size() - prefix.size() - 1));
    else
        FailTheRest(text);
}

void BatchReport::PassError(const QString& message) {
    FailTheRest(message);
}

bool BatchReport::failed() const {
    // Locked because events may still be arriving while this is read.
    std::lock_guard lock(m_mutex);
    return m_failed;
}
