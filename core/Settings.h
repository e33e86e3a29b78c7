#pragma once
// The settings file "LoaderDefault.ini": positional text lines, read once at start, never
// written. Parsing is a pure function from the file's bytes to a record; the engine, the window
// and the console runner apply the record.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

class QIODevice;

namespace flash {

inline constexpr char kSettingsFileName[] = "LoaderDefault.ini";

struct LoaderSettings {
    // Position 1: the configured port; absent when no line gives a digit 1-9.
    std::optional<int> configuredPort;
    // Position 2: a valid rate; invalidBaudLines counts the lines that must show the
    // message "Error! Baud Rate set in INI file is invalid!" (0 or 1: there is one position 2).
    std::optional<int> baud;
    int invalidBaudLines = 0;
    // Positions 3 to 5, only when valid (5-8; 0-4; 1-2).
    std::optional<int> dataBits;
    std::optional<int> parity;
    std::optional<int> stopBits;
    // Position 6: the AUTOMATIC script (trimmed, at most 199 characters).
    std::optional<QByteArray> automaticScript;
    // Position 7: the initial folder of the script dialog (trimmed text, may be empty).
    std::optional<QByteArray> scriptFolder;
    // Position 8: true when the value reads AUTOMATIC.
    bool automaticMode = false;
    // Positions 14 and 15: a character (code 0 for an empty value).
    std::optional<char> promptChar1;
    std::optional<char> promptChar2;
    // Position 19: the loader command with its CR; position 24: the upload command word.
    std::optional<QByteArray> loaderCommand;
    std::optional<QByteArray> uploadWord;
    // Positions 20 to 23 as numbers (terminal shown, background, text colour, branding).
    std::optional<int> terminalVisible;
    std::optional<int> backColour;
    std::optional<int> textColour;
    std::optional<int> branding;
    // The file is UTF-16 text (it starts with FF FE or FE FF): nothing in it is read, every
    // setting keeps its default and the loader says so.
    bool utf16 = false;

    bool operator==(const LoaderSettings&) const = default;
};

// The decimal conversion used by the settings file: leading white space skipped, an optional
// sign, then digits up to the first non-digit; no digits give 0. Values beyond the range of int
// are clamped to it.
int settingsNumber(QByteArrayView text);

// The message shown for a UTF-16 settings file.
QString utf16SettingsMessage();

// The error messages the settings make the loader show as they are applied, in their order
// (none for sound settings): the UTF-16 file's, one for every invalid baud rate line.
QStringList settingsErrorMessages(const LoaderSettings& settings);

// Parses the bytes of a settings file. A UTF-8 byte-order mark at its start is skipped.
LoaderSettings parseLoaderSettings(QByteArrayView bytes);

// Reads the settings from an open device in small chunks and stops once position 29 has been
// handled, at a Ctrl-Z or at the end of the data, so that a huge file is never read whole.
LoaderSettings readLoaderSettings(QIODevice& device);

// Reads "LoaderDefault.ini" from the working directory. Only a regular file is read: an absent
// or unreadable file, a directory, a FIFO or a device gives the empty record (and is never
// waited on).
LoaderSettings readLoaderSettingsFile(const QString& path = QString::fromLatin1(kSettingsFileName));

// The number of the only port a run uses (a single run, or a station without --port): `com`
// (--com) when given, else the settings file's port, else COM1.
int onlyPortNumber(std::optional<int> com, const LoaderSettings& settings);

} // namespace flash
