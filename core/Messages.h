#pragma once
// The loader's error messages: each is shown through the view as an error (the console runner
// counts them: its exit status depends on the count).

#include <QString>

namespace flash {

class LoaderView;

class Messages {
public:
    explicit Messages(LoaderView& view) : view_(view) {}

    // Shows an error message.
    void show(const QString& text);

private:
    LoaderView& view_;
};

// Message texts join their lines with a CR (or CR LF); a screen shows them on separate lines.
QString withLineFeeds(QString text);

} // namespace flash
