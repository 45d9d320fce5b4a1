#pragma once

#include "conversion/request.h"

#include "engine/events.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cstdio>
#include <mutex>
#include <optional>

class TPdfList;

// Prints text to a stream whole and at once, in the locale's encoding.
void PrintText(FILE* stream, const QString& text);

// A file's failure on standard error: "file: reason", the one line whatever the name holds.
void PrintFailure(const QString& path, const QString& reason);

// --report: one JSON object a line for each PDF, written and flushed as the PDF ends, so a
// pipeline that follows the file sees each failure at once.
class JsonReport {
public:
    // Creates or empties the file; false with the system's reason when it cannot.
    bool open(const QString& path, QString* why);
    // `pages` is the document's page count, unknown (null) when the engine never counted it.
    void add(const QString& pdf, std::optional<int> pages, int images, double seconds,
             const QString& status, const QString& reason);

private:
    std::mutex m_mutex;
    QFile m_file;
};

// The convert command's side of the engine: a progress line per file on a terminal, each
// failure as "file: reason" on standard error, and the run goes on after a failed file.
class BatchReport final : public EngineEvents {
public:
    BatchReport(const TPdfList& list, const pxconv::ConversionRequest& request, bool terminal,
                JsonReport* json)
        : m_list(list), m_request(request), m_terminal(terminal), m_json(json) {}

    void FileProbed(int, int) override {}
    void ProbeEnded() override {}
    void FileStarted(int position) override;
    void RenderStarted(int) override {}
    void PagesDone(int position, const PageProgress& progress) override;
    void FileConverted(int position, const QString& note) override;
    bool FileFailed(int position, const QString& reason, int error) override;
    void FileStopped(int position) override;
    void RunEnded() override {}
    void RunAborted(const QString& text) override;
    void Fatal(const QString& text) override;
    void PassError(const QString& message) override;

    // Whether any file of the run failed.
    bool failed() const;

private:
    QString PathAt(int position) const;
    QString Reason(int position, const QString& reason, int error) const;
    // Fails every convertible file the run has not converted yet.
    void FailTheRest(const QString& reason);
    void ClearProgressLine();
    // The progress line of the files in hand: one file's page, or each file's pages so far.
    QString ProgressLine() const;
    // The file is no longer in hand.
    void Finished(int position);
    void AddJson(int position, const QString& status, const QString& reason);

    const TPdfList& m_list;
    const pxconv::ConversionRequest m_request;
    const bool m_terminal;
    JsonReport* const m_json;   // null without --report
    mutable std::mutex m_mutex; // events come from the pass and its progress watch
    QSet<int> m_finished;
    QHash<int, QElapsedTimer> m_started;
    QMap<int, PageProgress> m_inHand; // files with page progress, in list order
    bool m_failed = false;
    bool m_lineOpen = false;
};
