#pragma once
// The loader's error messages: each is composed into message_text (unless told not to), counted
// (the console runner's exit status depends on the count) and shown through the view.

#include <QString>

namespace flash {

class LoaderView;
struct LoaderState;

class Messages {
public:
    Messages(LoaderView& view, LoaderState& state) : view_(view), state_(state) {}

    // Shows an error message (counted), first putting it into message_text unless told not to.
    void show(const QString& text, bool keepInMessageText = true);
    int shown() const { return shown_; }

private:
    LoaderView& view_;
    LoaderState& state_;
    int shown_ = 0;
};

// Message texts join their lines with a CR (or CR LF); a screen shows them on separate lines.
QString withLineFeeds(QString text);

} // namespace flash
