#pragma once
// The loader's error messages: each is counted (the console runner's exit status depends on the
// count) and shown through the view.

#include <QString>

namespace flash {

class LoaderView;

class Messages {
public:
    explicit Messages(LoaderView& view) : view_(view) {}

    // Shows an error message (counted).
    void show(const QString& text);
    int shown() const { return shown_; }

private:
    LoaderView& view_;
    int shown_ = 0;
};

// Message texts join their lines with a CR (or CR LF); a screen shows them on separate lines.
QString withLineFeeds(QString text);

} // namespace flash
