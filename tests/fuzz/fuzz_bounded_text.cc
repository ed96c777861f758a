// Bounded text at every capacity from 0 to 300: copy, append and format
// against a model of the cut, with sentinel bytes after the capacity that no
// operation may touch. The same operations through BoundedText<N> for every
// N from 1 to 300, with the sentinel right after the member buffer.
#include <fuzzer/FuzzedDataProvider.h>
#include <string.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/bounded_text.h"

namespace {

using fuzz::Shown;

const size_t kMaxCapacity = 300;
const size_t kSentinelSize = 16;
const unsigned char kSentinel = 0xbd;
const char kUntouched = 0x5a;

// One operation and its arguments, drawn from the input.
struct Operation {
    int kind;              // 0 copy, 1 append, 2 format of "%s" parts, 3 format with numbers
    std::string start;     // the buffer's bytes before an append (may hold no terminator)
    bool terminated;       // whether `start` is ended inside the capacity
    std::string format;    // kind 2: literal text, "%%" and up to six "%s"
    std::string parts[6];  // the "%s" arguments (kind 2), or the one string of kind 3
    int32_t number;
    uint32_t bits;
};

std::string CString(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// A format of literal text (its '%' doubled) and "%s" conversions.
std::string DrawFormat(FuzzedDataProvider& input) {
    std::string format;
    int conversions = 0;
    while (input.remaining_bytes() > 0 && format.size() < 64) {
        int choice = input.ConsumeIntegralInRange(0, 3);
        if (choice == 0 && conversions < 6) {
            format += "%s";
            ++conversions;
        } else if (choice == 1) {
            format += "%%";
        } else if (choice == 2) {
            char c = input.ConsumeIntegral<char>();
            if (c == '\0') break;
            format += c;
            if (c == '%') format += '%';
        } else {
            break;
        }
    }
    return format;
}

// What the buffer must hold afterwards, and whether the operation reports
// that everything fitted; `before` is the buffer as the operation found it.
std::string Model(const Operation& op, const std::vector<char>& before, size_t capacity, bool* fitted) {
    std::string whole;
    std::string kept;
    size_t room = capacity - 1;
    if (op.kind == 1) {
        // An unterminated buffer loses its last character before the append.
        const std::string start(before.data(), capacity);
        size_t length = start.find('\0');
        bool cut = length == std::string::npos;
        if (cut) length = capacity - 1;
        kept = start.substr(0, length);
        room -= length;
        whole = CString(op.parts[0]);
        *fitted = !cut && whole.size() <= room;
        return kept + whole.substr(0, room);
    }
    if (op.kind == 0) {
        whole = CString(op.parts[0]);
    } else if (op.kind == 2) {
        fuzz::Argument arguments[6];
        for (int i = 0; i < 6; ++i) arguments[i] = {op.parts[i].c_str(), 0};
        whole = fuzz::Expand(op.format, arguments);
    } else {
        const fuzz::Argument arguments[] = {{"", op.number}, {op.parts[0].c_str(), 0},
                                            {"", static_cast<int32_t>(op.bits)}};
        whole = fuzz::Expand("%d-%s-%X", arguments);
    }
    *fitted = whole.size() <= room;
    return whole.substr(0, room);
}

bool Apply(const Operation& op, char* buffer, size_t capacity) {
    const char* p[6];
    for (int i = 0; i < 6; ++i) p[i] = op.parts[i].c_str();
    switch (op.kind) {
        case 0:
            return TextCopy(buffer, capacity, p[0]);
        case 1:
            return TextAppend(buffer, capacity, p[0]);
        case 2:
            return TextFormat(buffer, capacity, op.format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5]);
        default:
            return TextFormat(buffer, capacity, "%d-%s-%X", op.number, p[0], op.bits);
    }
}

// The bytes an append starts from: `start`, cut to the capacity, with or
// without a terminator; the rest of the buffer keeps a known value.
void Prepare(const Operation& op, char* buffer, size_t capacity) {
    memset(buffer, kUntouched, capacity);
    if (op.kind != 1 || capacity == 0) return;
    size_t length = op.start.size() < capacity ? op.start.size() : capacity;
    memcpy(buffer, op.start.data(), length);
    if (op.terminated) buffer[length < capacity ? length : capacity - 1] = '\0';
}

// `before` is the buffer as Prepare left it.
void CheckResult(const Operation& op, const char* buffer, const std::vector<char>& before, size_t capacity,
                 bool fitted, const char* where) {
    bool expectedFitted = false;
    const std::string expected = Model(op, before, capacity, &expectedFitted);
    FUZZ_CHECK(memchr(buffer, '\0', capacity) != nullptr, "%s: no terminator within %zu", where, capacity);
    FUZZ_CHECK(std::string(buffer) == expected, "%s, kind %d, capacity %zu: %s, model %s", where, op.kind, capacity,
               Shown(buffer).c_str(), Shown(expected).c_str());
    FUZZ_CHECK(fitted == expectedFitted, "%s, kind %d, capacity %zu: fitted %d, model %d", where, op.kind, capacity,
               fitted, expectedFitted);
    FUZZ_CHECK(TextLength(buffer, capacity) == expected.size(), "%s: length", where);
    // Nothing is written after the terminator, but for the format's forced
    // terminator in the last byte.
    for (size_t i = expected.size() + 1; i < capacity; ++i) {
        if (op.kind >= 2 && i == capacity - 1) continue;
        FUZZ_CHECK(buffer[i] == before[i], "%s, kind %d, capacity %zu: byte %zu after the terminator written", where,
                   op.kind, capacity, i);
    }
}

template <size_t N>
void RunTemplate(const Operation& op) {
    struct {
        BoundedText<N> text;
        unsigned char sentinel[kSentinelSize];
    } guarded;
    static_assert(sizeof guarded == N + kSentinelSize, "the sentinel follows the buffer");
    memset(guarded.sentinel, kSentinel, kSentinelSize);
    Prepare(op, guarded.text.text, N);
    const std::vector<char> before(guarded.text.text, guarded.text.text + N);
    bool fitted = false;
    switch (op.kind) {
        case 0:
            fitted = guarded.text.Copy(op.parts[0].c_str());
            break;
        case 1:
            fitted = guarded.text.Append(op.parts[0].c_str());
            break;
        case 2:
            fitted = guarded.text.Format(op.format.c_str(), op.parts[0].c_str(), op.parts[1].c_str(),
                                         op.parts[2].c_str(), op.parts[3].c_str(), op.parts[4].c_str(),
                                         op.parts[5].c_str());
            break;
        default:
            fitted = guarded.text.Format("%d-%s-%X", op.number, op.parts[0].c_str(), op.bits);
            break;
    }
    for (size_t i = 0; i < kSentinelSize; ++i) {
        FUZZ_CHECK(guarded.sentinel[i] == kSentinel, "BoundedText<%zu>: sentinel byte %zu written", N, i);
    }
    CheckResult(op, guarded.text.text, before, N, fitted, "BoundedText");
    FUZZ_CHECK(guarded.text.Length() == TextLength(guarded.text.text, N), "BoundedText<%zu>::Length", N);
}

template <size_t... I>
constexpr auto MakeTemplateTable(std::index_sequence<I...>) {
    return std::array<void (*)(const Operation&), sizeof...(I)>{&RunTemplate<I + 1>...};
}
const auto kTemplates = MakeTemplateTable(std::make_index_sequence<kMaxCapacity>());

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t capacity = input.ConsumeIntegralInRange<size_t>(0, kMaxCapacity);
    Operation op;
    op.kind = input.ConsumeIntegralInRange(0, 3);
    op.terminated = input.ConsumeBool();
    op.number = input.ConsumeIntegral<int32_t>();
    op.bits = input.ConsumeIntegral<uint32_t>();
    if (op.kind == 1) op.start = input.ConsumeRandomLengthString(kMaxCapacity + 20);
    if (op.kind == 2) op.format = DrawFormat(input);
    for (std::string& part : op.parts) part = input.ConsumeRandomLengthString(kMaxCapacity + 20);

    // The free functions on a heap block of exactly the capacity and the
    // sentinel, so AddressSanitizer sees anything beyond.
    std::vector<char> block(capacity + kSentinelSize);
    Prepare(op, block.data(), capacity);
    memset(block.data() + capacity, kSentinel, kSentinelSize);
    const std::vector<char> before = block;
    bool fitted = Apply(op, block.data(), capacity);
    for (size_t i = 0; i < kSentinelSize; ++i) {
        FUZZ_CHECK(static_cast<unsigned char>(block[capacity + i]) == kSentinel,
                   "capacity %zu, kind %d: sentinel byte %zu written", capacity, op.kind, i);
    }
    if (capacity == 0) {
        FUZZ_CHECK(!fitted, "nothing fits into capacity 0");
    } else {
        CheckResult(op, block.data(), before, capacity, fitted, "free function");
        kTemplates[capacity - 1](op);
    }
    return 0;
}
