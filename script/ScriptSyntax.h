#pragma once
// Pure helpers of the script language: argument forms, escapes, numbers and the upload header
// line. They take text and return values, so they can be tested and fuzzed on their own.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace flash::syntax {

// Quoted, last character dropped: from after the first double quote to the line's last
// character, which is dropped whatever it is. No quote: nothing. A line that ends right after
// the opening quote gives an empty text.
std::optional<QByteArray> quotedArgument(QByteArrayView line);

// The single character after the first double quote; nothing when there is none.
std::optional<char> charAfterQuote(QByteArrayView line);

// Quoted with rest: the text between the first double quote and the next one, and the rest of
// the line after the closing quote with its leading blanks skipped. Nothing without both quotes.
struct QuotedWithRest {
    QByteArray text;
    QByteArray rest;
};
std::optional<QuotedWithRest> quotedWithRest(QByteArrayView line);

// After the first blank (0x20), with the blanks at its start skipped; nothing without a blank.
std::optional<QByteArray> afterFirstBlank(QByteArrayView line);

// "^M" becomes `replacement`, scanning left to right and going on after the replaced character.
QByteArray convertCaretM(QByteArrayView text, char replacement);
// "\r" becomes CR, then, in a second pass, "\n" becomes LF.
QByteArray convertBackslashEscapes(QByteArrayView text);

// The upload header line "%s %s %d %x %s\r".
QByteArray headerLine(QByteArrayView word, QByteArrayView loadAddress, qint32 size,
                      quint32 checksum, QByteArrayView version);

} // namespace flash::syntax
