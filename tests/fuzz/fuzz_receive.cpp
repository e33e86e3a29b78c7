// The receive handler: arbitrary sequences of deliveries with arbitrary rx_min_len and prompt
// characters.
//
// Input: rx_min_len (2 bytes, signed), prompt_char1, prompt_char2, then operations of one byte
// each, a delivery followed by its 2-byte length and bytes:
//   op % 4 == 0  delivery through takeReceived (up to 4095 bytes: large ones are cut
//                into pieces of at most 999)
//   op % 4 == 1  delivery through takeDelivery with the count as given (at most what is left)
//   op % 4 == 2  a new reply wait, as sendAndWait starts one
//   op % 4 == 3  new rx_min_len and prompt characters (next four bytes)
//
// Every piece is checked against the handler's rules: a piece is written where the reply goes
// on (or at 0 when it would reach the 1000th byte), a prompt at or past rx_min_len ends the wait
// with a NUL over the piece's last byte, and nothing else of the loader state changes. ASan
// cannot see a write that stays inside the engine object, so the bytes around rx_buffer are
// compared explicitly.

#include "FuzzCheck.h"

#include "EngineProbe.h"
#include "core/PortMap.h"
#include "engine/Engine.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using namespace flash;

namespace {

class SilentView : public LoaderView {
public:
    void setStatusText(const QString&) override {}
    void showMessage(const QString&) override {}
    bool askYesNo(const QString&, const QString&) override { return false; }
    void setComNumberLabel(const QString&) override {}
    void setComBaudLabel(const QString&) override {}
    void setScriptButtonsEnabled(bool) override {}
    void setConfigMenuVisible(bool) override {}
    void setBusyCursor(bool) override {}
    void progressShown(const ProgressModel&) override {}
    void progressStepped(const ProgressModel&) override {}
    void progressHidden() override {}
    void focusTerminal() override {}
};

struct Harness {
    SilentView view;
    Clock clock;
    PortMap ports;
    Engine engine{view, clock, ports};
};

Harness& harness() {
    static Harness* h = [] {
        fuzz::ensureApplication();
        return new Harness;
    }();
    return *h;
}

// Bytes of the engine object around the reply that no delivery may change: 4 KiB before
// rx_buffer and up to 1 KiB after it, except rx_len and awaiting_prompt.
class Guard {
public:
    explicit Guard(Engine& e) {
        const char* object = reinterpret_cast<const char*>(&e);
        const char* rxLen = reinterpret_cast<const char*>(&test::inside(e).st.rx_len);
        const char* awaiting = reinterpret_cast<const char*>(&test::inside(e).st.awaiting_prompt);
        const char* rx = test::inside(e).st.rx_buffer;
        const char* base = std::max(object, std::min(rxLen, rx) - 4096);
        const char* end = std::min(object + sizeof(Engine), rx + kRxBufferSize + 1024);
        ranges_ = {{base, rxLen},
                   {rxLen + sizeof(test::inside(e).st.rx_len), awaiting},
                   {awaiting + sizeof(test::inside(e).st.awaiting_prompt), rx},
                   {rx + kRxBufferSize, end}};
        for (const auto& [from, to] : ranges_)
            saved_.emplace_back(from, to);
    }
    void check() const {
        for (size_t i = 0; i < ranges_.size(); ++i) {
            const auto& [from, to] = ranges_[i];
            FUZZ_CHECK(to == from || std::memcmp(from, saved_[i].data(), size_t(to - from)) == 0,
                       "bytes of the engine outside the reply changed (range %zu)", i);
        }
    }

private:
    std::vector<std::pair<const char*, const char*>> ranges_;
    std::vector<std::vector<char>> saved_;
};

// The handler's rules for one piece of at most 999 bytes, on a model of the reply.
struct Model {
    char buffer[kRxBufferSize];
    int32_t rx_len;
    bool awaiting;
};

void modelPiece(Model& m, const LoaderState& st, const LoaderConfig& config, const char* data,
                int n) {
    if (!m.awaiting || n <= 0)
        return;
    const int start = (m.rx_len < 0 || m.rx_len + n >= kRxBufferSize) ? 0 : m.rx_len;
    FUZZ_CHECK(start + n <= kRxBufferSize - 1, "piece of %d at %d passes the buffer", n, start);
    std::memcpy(m.buffer + start, data, size_t(n));
    m.rx_len = start + n;
    for (int i = 0; i < n; ++i) {
        if ((data[i] == config.promptChar1 || data[i] == config.promptChar2) &&
            start + i >= st.rx_min_len) {
            // The reply ends before the last byte of the piece that carried the prompt.
            m.buffer[start + n - 1] = '\0';
            m.rx_len = 0;
            m.awaiting = false;
            return;
        }
    }
}

void compare(const LoaderState& st, const Model& m) {
    FUZZ_CHECK(std::memcmp(st.rx_buffer, m.buffer, kRxBufferSize) == 0,
               "reply buffer differs from the handler's rules");
    FUZZ_CHECK(st.rx_len == m.rx_len && st.awaiting_prompt == m.awaiting,
               "rx_len %d / awaiting %d, expected %d / %d", st.rx_len, int(st.awaiting_prompt),
               m.rx_len, int(m.awaiting));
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
    Engine& e = harness().engine;
    LoaderState& st = test::inside(e).st;
    LoaderConfig& config = test::inside(e).config;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;

    st.rx_min_len = take<int16_t>(p, end);
    config.promptChar1 = take<char>(p, end);
    config.promptChar2 = take<char>(p, end);
    st.rx_len = 0;
    st.awaiting_prompt = true;
    std::memset(st.rx_buffer, 0, sizeof st.rx_buffer);

    std::optional<Guard> guard(std::in_place, e);
    while (p < end) {
        const uint8_t op = *p++;
        switch (op % 4) {
        case 0:
        case 1: {
            const int length = take<uint16_t>(p, end) & 0x0FFF;
            const int n = std::min<int>(length, int(end - p));
            const char* bytes = reinterpret_cast<const char*>(p);
            p += n;
            constexpr int kPieceMax = kRxBufferSize - 1;
            Model m;
            std::memcpy(m.buffer, st.rx_buffer, kRxBufferSize);
            m.rx_len = st.rx_len;
            m.awaiting = st.awaiting_prompt;
            if (op % 4 == 0) {
                // A large delivery is taken as consecutive pieces of at most 999 bytes.
                for (int at = 0; at < n; at += kPieceMax)
                    modelPiece(m, st, config, bytes + at, std::min(kPieceMax, n - at));
                test::inside(e).link.takeReceived(QByteArray(bytes, n));
            } else {
                // takeDelivery takes at most 999 bytes of what it is given.
                modelPiece(m, st, config, bytes, std::min(n, kPieceMax));
                test::inside(e).link.takeDelivery(bytes, n);
            }
            compare(st, m);
            guard->check();
            break;
        }
        case 2:
            // As sendAndWait starts a reply wait.
            st.rx_len = 0;
            st.rx_buffer[0] = '\0';
            st.awaiting_prompt = true;
            break;
        case 3:
            st.rx_min_len = take<int16_t>(p, end);
            config.promptChar1 = take<char>(p, end);
            config.promptChar2 = take<char>(p, end);
            break;
        }
        FUZZ_CHECK(st.rx_len >= 0 && st.rx_len <= kRxBufferSize - 1, "rx_len %d", st.rx_len);
        if (op % 4 >= 2)
            guard.emplace(e); // the harness itself changed the state
    }
    return 0;
}
