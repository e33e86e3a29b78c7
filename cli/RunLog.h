#pragma once
// The console runner's record of a run (--log FILE): one JSON object per line for every status
// text, message, upload and the result, appended to a file that several runners may share.
//
// RunLog is the view the engine talks to: it hands every call on to the console view and, when
// a log file is open, writes a record of it.

#include "core/LoaderView.h"
#include "core/LogFile.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace flash::cli {

class ConsoleView;

class RunLog : public LoaderView {
public:
    explicit RunLog(ConsoleView& console) : console_(console) {}

    // Opens the log; false with the reason in logError().
    bool openLog(const QString& path) { return file_.open(path); }
    bool logging() const { return file_.isOpen(); }
    QString logPath() const { return file_.path(); }
    bool logFailed() const { return file_.failed(); }
    QString logError() const { return file_.error(); }
    // Told once, at the first record that could not be written.
    std::function<void(const QString& reason)> onWriteFailure;

    // The device records name before the engine has a port open.
    void setPort(const QString& device) { port_ = device; }

    // The run begins with the script (empty for --probe).
    void started(const QString& script);
    // The runner's own error (no unit answered, not a serial device): the first error of the
    // run when no error message came before it.
    void runnerError(const QString& text);
    // What the port's device did without failing but wants told (a setting a device server did
    // not confirm): a "warning" record.
    void portWarning(const QString& text);
    // Records the result and returns the exit status to end with: 1 instead of 0 when a record
    // could not be written.
    int finished(int exitStatus);

    // The first error of the run: the first error message, else the runner's own error.
    QString firstError() const { return firstError_; }
    // The error messages shown so far (the run fails on any).
    int errorMessages() const { return errorMessages_; }
    // Bytes sent by every upload of the run.
    qint64 uploadedBytes() const { return uploadedBytes_; }

    void setStatusText(const QString& text) override;
    void showMessage(const QString& text, MessageKind kind) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    void progressShown(const ProgressFacts& progress) override;
    void progressStepped(const ProgressFacts& progress) override;
    void progressHidden() override;
    void uploadStarted(const UploadFacts& facts) override;
    void uploadEnded(qint64 sentBytes, bool complete) override;
    void replyReceived(const QByteArray& command, const QByteArray& reply,
                       const QByteArray& kept) override;
    void controlLineSet(const QString& line, int level, qint64 ms) override;
    void portChanged(const PortFacts& port) override;
    // The port the engine last said it uses.
    const PortFacts& portInUse() const { return portInUse_; }

    // Bytes from the unit as a record's text: UTF-8 as it is, every other byte as \xNN.
    static QString bytesText(const QByteArray& bytes);

private:
    void record(const QString& event, QJsonObject fields = {});
    // The upload shown ends: its record, its bytes counted.
    void endUpload(bool complete);
    QString port() const;

    ConsoleView& console_;
    LogFile file_;
    QString port_;
    PortFacts portInUse_;
    QString lastStatus_;
    QString firstError_;
    int errorMessages_ = 0;
    bool writeFailureTold_ = false;
    qint64 uploadedBytes_ = 0;
    int uploads_ = 0;
    // The upload being shown: its size, the bytes sent at the last step, the last tenth
    // recorded, whether it is still open.
    qint64 uploadSize_ = 0;
    qint64 uploadSent_ = 0;
    int lastTenth_ = 0;
    bool uploading_ = false;
    // The version of the upload that began last (none before one began).
    std::optional<QString> uploadVersion_;
    QElapsedTimer uploadTime_;
    QElapsedTimer runTime_;
};

} // namespace flash::cli
