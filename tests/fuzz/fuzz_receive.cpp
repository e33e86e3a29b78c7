// The reply collector: arbitrary sequences of deliveries with arbitrary least lengths and prompt
// characters.
//
// Input: least length (2 bytes, signed), prompt_char1, prompt_char2, then operations of one
// byte each, a delivery followed by its 2-byte length and bytes:
//   op % 4 == 0  delivery through takeReceived (up to 4095 bytes: large ones are cut
//                into pieces of at most 999)
//   op % 4 == 1  delivery through takeDelivery with the count as given (at most what is left)
//   op % 4 == 2  a new reply, as sendAndWait starts one
//   op % 4 == 3  new least length and prompt characters (next four bytes), then a new reply
//
// Every piece is checked against a model of the rules on a fixed 1000-byte buffer: a piece is
// written where the reply goes on (or at 0 when it would reach the 1000th byte), and a prompt at
// or past the least length ends the reply with a NUL over the piece's last byte.

#include "FuzzCheck.h"

#include "link/ReplyCollector.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace flash;

namespace {

struct Model {
    char buffer[kRxBufferSize] = {};
    int32_t length = 0;
    int32_t minLength = 0;
    bool awaiting = true;
    bool complete = false;
    char prompt1 = 0;
    char prompt2 = 0;

    void start() {
        length = 0;
        buffer[0] = '\0';
        awaiting = true;
        complete = false;
    }

    void piece(const char* data, int n) {
        if (!awaiting || n <= 0)
            return;
        const int at = (length + n >= kRxBufferSize) ? 0 : length;
        FUZZ_CHECK(at + n <= kRxBufferSize - 1, "piece of %d at %d passes the buffer", n, at);
        std::memcpy(buffer + at, data, size_t(n));
        length = at + n;
        for (int i = 0; i < n; ++i) {
            if ((data[i] == prompt1 || data[i] == prompt2) && at + i >= minLength) {
                // The reply ends before the last byte of the piece that carried the prompt.
                buffer[at + n - 1] = '\0';
                length = 0;
                awaiting = false;
                complete = true;
                return;
            }
        }
    }

    QByteArray text() const {
        if (complete)
            return QByteArray(buffer, qstrnlen(buffer, kRxBufferSize));
        return QByteArray(buffer, qstrnlen(buffer, size_t(length)));
    }
};

void compare(const ReplyCollector& reply, const Model& m) {
    FUZZ_CHECK(reply.length() == m.length && reply.awaiting() == m.awaiting &&
                   reply.complete() == m.complete,
               "length %d / awaiting %d, expected %d / %d", reply.length(), int(reply.awaiting()),
               m.length, int(m.awaiting));
    FUZZ_CHECK(reply.text() == m.text(), "reply text differs from the rules");
}

template <typename T> T take(const uint8_t*& p, const uint8_t* end) {
    T value{};
    const size_t n = std::min<size_t>(size_t(end - p), sizeof(T));
    std::memcpy(&value, p, n);
    p += n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    ReplyCollector reply;
    Model m;

    m.minLength = take<int16_t>(p, end);
    m.prompt1 = take<char>(p, end);
    m.prompt2 = take<char>(p, end);
    reply.start(m.minLength);
    m.start();

    while (p < end) {
        const uint8_t op = *p++;
        switch (op % 4) {
        case 0:
        case 1: {
            const int length = take<uint16_t>(p, end) & 0x0FFF;
            const int n = std::min<int>(length, int(end - p));
            const char* bytes = reinterpret_cast<const char*>(p);
            p += n;
            constexpr int kPieceMax = ReplyCollector::kMaxDelivery;
            if (op % 4 == 0) {
                // A large delivery is taken as consecutive pieces of at most 999 bytes.
                for (int at = 0; at < n; at += kPieceMax)
                    m.piece(bytes + at, std::min(kPieceMax, n - at));
                reply.takeReceived(QByteArrayView(bytes, n), m.prompt1, m.prompt2);
            } else {
                // takeDelivery takes at most 999 bytes of what it is given.
                m.piece(bytes, std::min(n, kPieceMax));
                reply.takeDelivery(QByteArrayView(bytes, n), m.prompt1, m.prompt2);
            }
            compare(reply, m);
            break;
        }
        case 2:
            reply.start(m.minLength);
            m.start();
            break;
        case 3:
            m.minLength = take<int16_t>(p, end);
            m.prompt1 = take<char>(p, end);
            m.prompt2 = take<char>(p, end);
            reply.start(m.minLength);
            m.start();
            break;
        }
        FUZZ_CHECK(reply.length() >= 0 && reply.length() <= kRxBufferSize - 1, "length %d",
                   reply.length());
    }
    return 0;
}
