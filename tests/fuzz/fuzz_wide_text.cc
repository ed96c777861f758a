// UTF-16 bounded text (every path is one) at every capacity from 0 to 300:
// copy, append, and append of ASCII widened, against a model of the cut, with
// sentinel units after the capacity that no operation may touch. The same
// operations through WideText<N> for every N from 1 to 300 (WidePath among
// them), with the sentinel right after the member buffer.
#include <fuzzer/FuzzedDataProvider.h>
#include <string.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/bounded_text.h"

namespace {

const size_t kMaxCapacity = 300;
const size_t kSentinelSize = 16;
const WCHAR kSentinel = 0xbdbd;
const WCHAR kUntouched = 0x5a5a;

enum Kind { kCopy, kAppend, kAppendAscii, kKinds };

struct Operation {
    int kind;
    std::u16string start;  // the buffer's units before an append (may hold no terminator)
    bool terminated;       // whether `start` is ended inside the capacity
    std::u16string wide;   // the source of a copy or an append
    std::string ascii;     // the source of an ASCII append
};

std::u16string DrawWide(FuzzedDataProvider& input) {
    std::u16string text;
    size_t length = input.ConsumeIntegralInRange<size_t>(0, kMaxCapacity + 20);
    // Units from the whole range, surrogates and the terminator included.
    for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) text += input.ConsumeIntegral<char16_t>();
    return text;
}

std::u16string CString(const std::u16string& units) { return units.substr(0, units.find(u'\0')); }

std::u16string Widened(const std::string& bytes) {
    std::u16string text;
    for (unsigned char c : bytes.substr(0, bytes.find('\0'))) text += static_cast<char16_t>(c);
    return text;
}

// What the buffer must hold afterwards, and whether the operation reports
// that everything fitted; `before` is the buffer as the operation found it.
std::u16string Model(const Operation& op, const std::vector<WCHAR>& before, size_t capacity, bool* fitted) {
    const std::u16string whole = op.kind == kAppendAscii ? Widened(op.ascii) : CString(op.wide);
    std::u16string kept;
    bool cut = false;
    if (op.kind != kCopy) {
        // An unterminated buffer loses its last unit before the append.
        const std::u16string start(before.data(), capacity);
        size_t length = start.find(u'\0');
        cut = length == std::u16string::npos;
        kept = start.substr(0, cut ? capacity - 1 : length);
    }
    size_t room = capacity - 1 - kept.size();
    *fitted = !cut && whole.size() <= room;
    return kept + whole.substr(0, room);
}

bool Apply(const Operation& op, WCHAR* buffer, size_t capacity) {
    switch (op.kind) {
        case kCopy:
            return TextCopy(buffer, capacity, op.wide.c_str());
        case kAppend:
            return TextAppend(buffer, capacity, op.wide.c_str());
        default:
            return TextAppend(buffer, capacity, op.ascii.c_str());
    }
}

void Prepare(const Operation& op, WCHAR* buffer, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) buffer[i] = kUntouched;
    if (op.kind == kCopy || capacity == 0) return;
    size_t length = op.start.size() < capacity ? op.start.size() : capacity;
    memcpy(buffer, op.start.data(), length * sizeof(WCHAR));
    if (op.terminated) buffer[length < capacity ? length : capacity - 1] = 0;
}

void CheckResult(const Operation& op, const WCHAR* buffer, const std::vector<WCHAR>& before, size_t capacity,
                 bool fitted, const char* where) {
    bool expectedFitted = false;
    const std::u16string expected = Model(op, before, capacity, &expectedFitted);
    const std::u16string held(buffer, TextLength(buffer, capacity));
    FUZZ_CHECK(held.size() < capacity, "%s, kind %d: no terminator within %zu", where, op.kind, capacity);
    FUZZ_CHECK(held == expected, "%s, kind %d, capacity %zu: %zu units held, model %zu", where, op.kind, capacity,
               held.size(), expected.size());
    FUZZ_CHECK(fitted == expectedFitted, "%s, kind %d, capacity %zu: fitted %d, model %d", where, op.kind, capacity,
               fitted, expectedFitted);
    for (size_t i = expected.size() + 1; i < capacity; ++i) {
        FUZZ_CHECK(buffer[i] == before[i], "%s, kind %d, capacity %zu: unit %zu after the terminator written", where,
                   op.kind, capacity, i);
    }
}

template <size_t N>
void RunTemplate(const Operation& op) {
    struct {
        WideText<N> text;
        WCHAR sentinel[kSentinelSize];
    } guarded;
    static_assert(sizeof guarded == (N + kSentinelSize) * sizeof(WCHAR), "the sentinel follows the buffer");
    for (WCHAR& unit : guarded.sentinel) unit = kSentinel;
    Prepare(op, guarded.text.text, N);
    const std::vector<WCHAR> before(guarded.text.text, guarded.text.text + N);
    bool fitted = false;
    switch (op.kind) {
        case kCopy:
            fitted = guarded.text.Copy(op.wide.c_str());
            break;
        case kAppend:
            fitted = guarded.text.Append(op.wide.c_str());
            break;
        default:
            fitted = guarded.text.AppendAscii(op.ascii.c_str());
            break;
    }
    for (size_t i = 0; i < kSentinelSize; ++i) {
        FUZZ_CHECK(guarded.sentinel[i] == kSentinel, "WideText<%zu>: sentinel unit %zu written", N, i);
    }
    CheckResult(op, guarded.text.text, before, N, fitted, "WideText");
    FUZZ_CHECK(guarded.text.Length() == TextLength(guarded.text.text, N), "WideText<%zu>::Length", N);
}

template <size_t... I>
constexpr auto MakeTemplateTable(std::index_sequence<I...>) {
    return std::array<void (*)(const Operation&), sizeof...(I)>{&RunTemplate<I + 1>...};
}
const auto kTemplates = MakeTemplateTable(std::make_index_sequence<kMaxCapacity>());
static_assert(MAX_PATH <= kMaxCapacity, "WidePath is among the capacities");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t capacity = input.ConsumeIntegralInRange<size_t>(0, kMaxCapacity);
    Operation op;
    op.kind = input.ConsumeIntegralInRange(0, kKinds - 1);
    op.terminated = input.ConsumeBool();
    if (op.kind != kCopy) op.start = DrawWide(input);
    if (op.kind == kAppendAscii) {
        op.ascii = input.ConsumeRandomLengthString(kMaxCapacity + 20);
    } else {
        op.wide = DrawWide(input);
    }

    // The free functions on a heap block of exactly the capacity and the
    // sentinel, so AddressSanitizer sees anything beyond.
    std::vector<WCHAR> block(capacity + kSentinelSize);
    Prepare(op, block.data(), capacity);
    for (size_t i = 0; i < kSentinelSize; ++i) block[capacity + i] = kSentinel;
    const std::vector<WCHAR> before = block;
    bool fitted = Apply(op, block.data(), capacity);
    for (size_t i = 0; i < kSentinelSize; ++i) {
        FUZZ_CHECK(block[capacity + i] == kSentinel, "capacity %zu, kind %d: sentinel unit %zu written", capacity,
                   op.kind, i);
    }
    if (capacity == 0) {
        FUZZ_CHECK(!fitted, "nothing fits into capacity 0");
    } else {
        CheckResult(op, block.data(), before, capacity, fitted, "free function");
        kTemplates[capacity - 1](op);
    }
    return 0;
}
