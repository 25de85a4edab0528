/*
 * Turns a settings list into a tagged byte stream and back, and compares two such lists. Writing
 * emits a header, an empty list, a mark and the entries, then the records that fill the list and
 * end the stream. Reading has two stages: a small stack machine rebuilds a list of loosely typed
 * values, then the entry table decides which kind each position must hold and supplies defaults
 * for what the older form lacks. The refusal check runs both directions, so a change to what the
 * writer emits needs a matching change in the reader.
 */
#include "settings_format.h"

#include <QStringDecoder>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Record opcodes of the stream.
enum Opcode : unsigned char {
    PROTO = 0x80,
    EMPTY_LIST = 0x5D,
    MARK = 0x28,
    BINUNICODE = 0x58,
    BINFLOAT = 0x47,
    // The one-byte and two-byte forms are unsigned, the four-byte form is signed; all are
    // little-endian.
    BININT1 = 0x4B,
    BININT2 = 0x4D,
    BININT = 0x4A,
    // Followed by a byte count and then that many bytes of two's complement.
    LONG1 = 0x8A,
    // Both memo records carry a one-byte slot number, hence the 256 slots in the reader.
    BINPUT = 0x71,
    BINGET = 0x68,
    APPENDS = 0x65,
    STOP = 0x2E,
};

// Written into the header and required there on reading: any other version byte makes the whole
// stream invalid.
constexpr unsigned char STREAM_VERSION = 3;

// A settings file holds one list and at most 22 values on the stack at once;
// far more than that is no settings file, and the limit keeps a hostile file
// from making the reader hold its whole length in values.
constexpr std::size_t MAX_STACK = 4096;

// The table is indexed by position; each entry names its own.
constexpr bool entriesInIndexOrder()
{
    for (int i = 0; i < SETTINGS_COUNT; ++i)
        if (settings_entries[i].index != i)
            return false;
    return true;
}
// The lookups below use an index directly as a table position, so a misplaced row would give an
// entry another one's kind and default. This stops the build instead.
static_assert(entriesInIndexOrder());

constexpr int olderFormCount()
{
    int count = 0;
    for (const SettingsEntry& entry : settings_entries)
        count += entry.in_older_form ? 1 : 0;
    return count;
}
// read_settings recognises the older form by OLDER_SETTINGS_COUNT but maps its positions from the
// in_older_form flags. Fewer flags than the constant would let that loop index past the end of the
// map.
static_assert(olderFormCount() == OLDER_SETTINGS_COUNT);

// ---------------------------------------------------------------------------
// Writer

void appendBigEndian(QByteArray& out, quint64 value, int bytes)
{
    // Highest byte first, the order the float record uses: 10.0 has the bits 0x4024000000000000
    // and is written as 40 24 followed by six zero bytes.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendLittleEndian(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Picks the smallest record that holds the value: 200 takes the one-byte form, 640 (0x0280) the
// two-byte form as 80 02, and -1 the four-byte form as FF FF FF FF, because the short forms have
// no sign.
void writeInteger(QByteArray& out, qint64 v)
{
    if (v >= 0 && v <= 0xFF) {
        out.append(static_cast<char>(BININT1));
        appendLittleEndian(out, static_cast<quint64>(v), 1);
    } else if (v >= 0x100 && v <= 0xFFFF) {
        out.append(static_cast<char>(BININT2));
        appendLittleEndian(out, static_cast<quint64>(v), 2);
    } else if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) {
        out.append(static_cast<char>(BININT));
        // The cast to unsigned keeps the two's complement bits, so the low four bytes are the
        // value's 32-bit form, negative values included.
        appendLittleEndian(out, static_cast<quint64>(v), 4);
    } else {
        // Shortest two's complement form: drop high bytes while the next
        // lower byte still carries the sign.
        int count = 8;
        const auto u = static_cast<quint64>(v);
        // For 2147483648 the three top zero bytes go, but the fifth stays because bit 31 is set
        // and would otherwise read as a minus sign: the result is 00 00 00 80 00. Stopping at one
        // byte keeps the shift by count - 2 from going negative.
        while (count > 1) {
            const unsigned top = (u >> (8 * (count - 1))) & 0xFF;
            const unsigned nextSign = (u >> (8 * (count - 2) + 7)) & 1;
            if ((top == 0x00 && nextSign == 0) || (top == 0xFF && nextSign == 1))
                --count;
            else
                break;
        }
        out.append(static_cast<char>(LONG1));
        out.append(static_cast<char>(count));
        appendLittleEndian(out, u, count);
    }
}

// ---------------------------------------------------------------------------
// Reader

struct Value {
    // Mark is a stack marker, not data. List holds a number into the reader's lists_, and
    // BigInteger carries no value at all.
    enum class Type { Mark, List, Text, Float, Integer, BigInteger };
    Type type = Type::Mark;
    QString text;
    double real = 0.0;
    qint64 integer = 0;  // also the list's number for Type::List
};

// Runs the records one by one against a stack, a memo and a store of lists. Every read helper
// keeps pos_ at or below size_, so size_ - pos_ cannot wrap around, and any failure ends the run
// without a result. One object serves one run, as the position is not reset and the result is
// moved out.
class Reader {
public:
    // Keeps a pointer into the bytes rather than a copy, so they must outlive the run. The values
    // it returns own their text and do not point back into the input.
    explicit Reader(const QByteArray& bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.constData())), size_(static_cast<std::size_t>(bytes.size()))
    {
    }

    // The list the stream leaves as its result, or nothing for a defective stream.
    std::optional<std::vector<Value>> run()
    {
        unsigned char header = 0;
        unsigned char version = 0;
        if (!byte(header) || header != PROTO || !byte(version) || version != STREAM_VERSION)
            return std::nullopt;
        for (;;) {
            unsigned char op = 0;
            if (!byte(op))
                return std::nullopt;
            switch (op) {
            case EMPTY_LIST:
                lists_.emplace_back();
                // The list's number is its position in lists_, so copies of this value made
                // through the memo all refer to the same list.
                if (!push(Value{Value::Type::List, {}, 0.0, static_cast<qint64>(lists_.size() - 1)}))
                    return std::nullopt;
                break;
            case MARK:
                if (!push(Value{}))
                    return std::nullopt;
                break;
            case BINUNICODE: {
                quint64 length = 0;
                // The length comes from the file, so it is compared with the bytes left before a
                // view is made over them.
                if (!little(4, length) || length > size_ - pos_)
                    return std::nullopt;
                // Stateless: a sequence cut off at the text's end is an error,
                // not input kept for later; a leading BOM is part of the text.
                QStringDecoder decoder(QStringConverter::Utf8,
                                       QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
                QString text = decoder.decode(QByteArrayView(data_ + pos_, static_cast<qsizetype>(length)));
                if (decoder.hasError())
                    return std::nullopt;
                pos_ += length;
                Value v;
                v.type = Value::Type::Text;
                v.text = std::move(text);
                if (!push(std::move(v)))
                    return std::nullopt;
                break;
            }
            case BINFLOAT: {
                quint64 bits = 0;
                if (!big(8, bits))
                    return std::nullopt;
                Value v;
                v.type = Value::Type::Float;
                v.real = std::bit_cast<double>(bits);
                if (!push(std::move(v)))
                    return std::nullopt;
                break;
            }
            case BININT1:
            case BININT2: {
                quint64 u = 0;
                if (!little(op == BININT1 ? 1 : 2, u) || !pushInteger(static_cast<qint64>(u)))
                    return std::nullopt;
                break;
            }
            case BININT: {
                quint64 u = 0;
                // Narrowing to 32 bits first lets the widening to qint64 extend the sign: FF FF FF
                // FF becomes -1, not 4294967295.
                if (!little(4, u) || !pushInteger(static_cast<qint32>(static_cast<quint32>(u))))
                    return std::nullopt;
                break;
            }
            case LONG1:
                if (!readLong1())
                    return std::nullopt;
                break;
            case BINPUT: {
                unsigned char index = 0;
                // A memo record copies the top value and leaves it on the stack. A mark is
                // refused, since fetching it later would put a second boundary on the stack that
                // appends() could stop at.
                if (!byte(index) || stack_.empty() || stack_.back().type == Value::Type::Mark)
                    return std::nullopt;
                memo_[index] = stack_.back();
                break;
            }
            case BINGET: {
                unsigned char index = 0;
                // An unset slot fails the run, so a value must be stored before it can be fetched.
                if (!byte(index) || !memo_[index] || !push(*memo_[index]))
                    return std::nullopt;
                break;
            }
            case APPENDS:
                if (!appends())
                    return std::nullopt;
                break;
            case STOP:
                // Bytes after the stop are not read.
                if (stack_.size() != 1 || stack_.front().type != Value::Type::List)
                    return std::nullopt;
                return std::move(lists_[static_cast<std::size_t>(stack_.front().integer)]);
            default:
                return std::nullopt;
            }
        }
    }

private:
    bool byte(unsigned char& out)
    {
        if (pos_ >= size_)
            return false;
        out = data_[pos_++];
        return true;
    }

    // Reads `count` bytes, lowest first; count must not exceed 8, the width of the result. On
    // failure neither the position nor `out` changes.
    bool little(std::size_t count, quint64& out)
    {
        if (count > size_ - pos_)
            return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i)
            out |= static_cast<quint64>(data_[pos_ + i]) << (8 * i);
        pos_ += count;
        return true;
    }

    // Like little() but with the highest byte first, each step pushing the earlier bytes up by
    // eight bits.
    bool big(std::size_t count, quint64& out)
    {
        if (count > size_ - pos_)
            return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i)
            out = (out << 8) | data_[pos_ + i];
        pos_ += count;
        return true;
    }

    // The single place where the stack grows, so the size limit holds for every record.
    bool push(Value value)
    {
        if (stack_.size() >= MAX_STACK)
            return false;
        stack_.push_back(std::move(value));
        return true;
    }

    bool pushInteger(qint64 integer)
    {
        Value v;
        v.type = Value::Type::Integer;
        v.integer = integer;
        return push(std::move(v));
    }

    // n-byte little-endian two's complement. A value beyond 64 bits is kept
    // only as "an integer too large", which no position accepts.
    bool readLong1()
    {
        unsigned char count = 0;
        if (!byte(count) || count > size_ - pos_)
            return false;
        const unsigned char* bytes = data_ + pos_;
        pos_ += count;
        // No bytes stand for zero, and this must come before the sign test, which reads the last
        // byte.
        if (count == 0)
            return pushInteger(0);
        const bool negative = (bytes[count - 1] & 0x80) != 0;
        const std::size_t low = count < 8 ? count : 8;
        quint64 u = 0;
        for (std::size_t i = 0; i < low; ++i)
            u |= static_cast<quint64>(bytes[i]) << (8 * i);
        // Fills the unread high bytes with the sign: 00 80 gives 0x8000, which becomes -32768. The
        // test for fewer than eight bytes also avoids a shift by the full 64 bits, which is
        // undefined.
        if (negative && low < 8)
            u |= ~quint64{0} << (8 * low);
        // Beyond eight bytes the value fits only when every higher byte, and
        // the top bit of the eighth, merely repeat the sign.
        bool fits = true;
        // 2^63 needs nine bytes, 00 seven times, then 80 and 00. The eighth byte's top bit is set
        // while the number is positive, so it does not fit.
        if (count > 8) {
            fits = ((bytes[7] & 0x80) != 0) == negative;
            for (std::size_t i = 8; i < count; ++i)
                if (bytes[i] != (negative ? 0xFF : 0x00))
                    fits = false;
        }
        if (!fits) {
            Value v;
            v.type = Value::Type::BigInteger;
            return push(std::move(v));
        }
        return pushInteger(static_cast<qint64>(u));
    }

    // Moves everything above the nearest mark into the list just below that mark, in stack order,
    // then drops the mark. The list stays on top of the stack, ready for another batch or the
    // stop.
    bool appends()
    {
        std::size_t markAt = stack_.size();
        while (markAt > 0 && stack_[markAt - 1].type != Value::Type::Mark)
            --markAt;
        if (markAt == 0)
            return false;  // no mark
        const std::size_t mark = markAt - 1;
        if (mark == 0 || stack_[mark - 1].type != Value::Type::List)
            return false;  // nothing, or no list, below the mark
        auto& list = lists_[static_cast<std::size_t>(stack_[mark - 1].integer)];
        for (std::size_t i = mark + 1; i < stack_.size(); ++i)
            list.push_back(std::move(stack_[i]));
        // Shrinks the stack to below the mark, which also removes the moved-from values.
        stack_.resize(mark);
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::vector<Value> stack_;
    // Slots hold copies of values; overwriting a slot leaves copies already fetched unchanged.
    std::array<std::optional<Value>, 256> memo_;
    // Lists live here and the stack refers to them by number, so a list that
    // holds itself through the memo is no cycle of owners.
    std::vector<std::vector<Value>> lists_;
};

// The entry as a setting value of the given kind, or nothing when it is not one.
std::optional<SettingValue> entryOfKind(const Value& v, SettingKind kind)
{
    // Integers travel as 64 bits but must fit in 32 to be accepted, so 2147483648 is refused
    // although the stream can carry it.
    const auto int32 = [](qint64 i) {
        return i >= std::numeric_limits<qint32>::min() && i <= std::numeric_limits<qint32>::max();
    };
    switch (kind) {
    case SettingKind::Text:
        if (v.type == Value::Type::Text)
            return SettingValue{v.text};
        return std::nullopt;
    case SettingKind::Float:
        // Infinities and NaN are refused here, so a float entry that was read is a finite number.
        if (v.type == Value::Type::Float && std::isfinite(v.real))
            return SettingValue{v.real};
        // The integer keeps its type, so as_read still shows what the file held; read_settings
        // makes the double. The reverse is not allowed: an integer entry written as 1.0 is
        // refused.
        if (v.type == Value::Type::Integer && int32(v.integer))
            return SettingValue{v.integer};
        return std::nullopt;
    case SettingKind::Integer:
        if (v.type == Value::Type::Integer && int32(v.integer))
            return SettingValue{v.integer};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Does not check the index, unlike settings_name, so callers must stay within the table.
SettingKind settings_kind(int index) { return settings_entries[index].kind; }

const char* settings_name(int index)
{
    if (index < 0 || index >= SETTINGS_COUNT)
        return "";
    return settings_entries[index].name;
}

SettingValue settings_default(int index)
{
    const SettingsEntry& entry = settings_entries[index];
    switch (entry.kind) {
    case SettingKind::Text:
        return QString();
    case SettingKind::Float:
        return entry.default_number;
    case SettingKind::Integer:
        break;
    }
    // Integer defaults are kept as doubles in the table, so 640.0 becomes 640 here and the variant
    // holds the type that readers of integer entries ask for.
    return static_cast<qint64>(entry.default_number);
}

QByteArray write_settings(const SettingsList& settings)
{
    QByteArray out;
    out.append(static_cast<char>(PROTO));
    out.append(static_cast<char>(STREAM_VERSION));
    out.append(static_cast<char>(EMPTY_LIST));
    out.append(static_cast<char>(BINPUT));
    // Slot 0 goes to the list itself, which is why the texts start at slot 1.
    out.append('\0');
    out.append(static_cast<char>(MARK));

    int nextMemo = 1;
    std::optional<int> emptyTextMemo;
    for (const SettingValue& value : settings) {
        if (const auto* text = std::get_if<QString>(&value)) {
            // An empty text after the first is written as a fetch of the first one's slot. In a
            // list of defaults the folder takes slot 1, and the empty keys and title each become a
            // two-byte fetch of it.
            if (text->isEmpty() && emptyTextMemo) {
                out.append(static_cast<char>(BINGET));
                out.append(static_cast<char>(*emptyTextMemo));
                continue;
            }
            const QByteArray utf8 = text->toUtf8();
            out.append(static_cast<char>(BINUNICODE));
            appendLittleEndian(out, static_cast<quint64>(utf8.size()), 4);
            out.append(utf8);
            if (text->isEmpty())
                emptyTextMemo = nextMemo;
            out.append(static_cast<char>(BINPUT));
            // The slot is a single byte. The twenty entries include seven texts, so the numbers
            // stay at 7 or below.
            out.append(static_cast<char>(nextMemo));
            ++nextMemo;
        } else if (const auto* real = std::get_if<double>(&value)) {
            out.append(static_cast<char>(BINFLOAT));
            appendBigEndian(out, std::bit_cast<quint64>(*real), 8);
        } else {
            writeInteger(out, std::get<qint64>(value));
        }
    }

    out.append(static_cast<char>(APPENDS));
    out.append(static_cast<char>(STOP));
    return out;
}

SettingsReadResult read_settings(const QByteArray& bytes)
{
    // The outcome starts as Invalid and the lists are filled in at the very end, so every early
    // return below leaves them empty.
    SettingsReadResult result;
    std::optional<std::vector<Value>> list = Reader(bytes).run();
    if (!list)
        return result;

    // The entry count alone decides the form, before any entry is looked at.
    const std::size_t count = list->size();
    // By count: 0 to 17 is an old version, 18 the older form, 20 the current one, and 19 or more
    // than 20 is invalid.
    if (count < static_cast<std::size_t>(OLDER_SETTINGS_COUNT)) {
        result.outcome = SettingsOutcome::OldVersion;
        return result;
    }
    const bool older = count == static_cast<std::size_t>(OLDER_SETTINGS_COUNT);
    if (!older && count != static_cast<std::size_t>(SETTINGS_COUNT))
        return result;

    // The entries the file holds, in its order. What the older form lacks
    // (pause_key and auto_start_on_reset_setting) reads as its default: no
    // key and unchecked.
    std::vector<int> indexes;
    SettingsList settings;
    settings.reserve(SETTINGS_COUNT);
    // indexes maps a position in the file to its table index. In the older form position 9 maps to
    // X, index 10, because pause_key is skipped. settings starts as all twenty defaults, so
    // entries without a position keep theirs.
    for (const SettingsEntry& entry : settings_entries) {
        if (!older || entry.in_older_form)
            indexes.push_back(entry.index);
        settings.push_back(settings_default(entry.index));
    }
    SettingsList asRead;
    asRead.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int index = indexes[i];
        const std::optional<SettingValue> entry = entryOfKind((*list)[i], settings_kind(index));
        if (!entry)
            return result;
        asRead.push_back(*entry);
        // An integer 10 for pause stays an integer in as_read but becomes 10.0 in settings, so
        // code using settings can ask a float entry for a double.
        if (settings_kind(index) == SettingKind::Float && std::holds_alternative<qint64>(*entry))
            settings[static_cast<std::size_t>(index)] = static_cast<double>(std::get<qint64>(*entry));
        else
            settings[static_cast<std::size_t>(index)] = *entry;
    }

    // The get cannot fail, as both the default and an accepted entry of this kind are qint64. This
    // is the one range checked on reading; the others are left to the controls.
    const qint64 comparison = std::get<qint64>(settings[COMPARISON_INDEX]);
    if (comparison < 0 || comparison > 2)
        return result;

    result.outcome = older ? SettingsOutcome::OlderForm : SettingsOutcome::Settings;
    result.as_read = std::move(asRead);
    result.settings = std::move(settings);
    return result;
}

std::optional<QString> settings_write_refusal(const SettingsList& settings)
{
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto* text = std::get_if<QString>(&settings[i]);
        // UTF-8 has no form for an unpaired surrogate: it would be written as
        // another character.
        if (text && QString::fromUtf8(text->toUtf8()) != *text)
            return QStringLiteral("%1 is not valid Unicode text").arg(QLatin1String(settings_name(static_cast<int>(i))));
    }
    const QByteArray bytes = write_settings(settings);
    // Checked here because read_settings itself sets no limit on size.
    if (bytes.size() > MAX_SETTINGS_FILE_SIZE)
        return QStringLiteral("the settings would take %1 bytes; a settings file holds at most %2")
            .arg(bytes.size())
            .arg(MAX_SETTINGS_FILE_SIZE);
    // Reading the bytes back catches what the checks above do not: a list without exactly twenty
    // entries, an entry of the wrong kind, a number that is not finite, an integer beyond 32 bits,
    // or a comparison index outside 0 to 2.
    const SettingsReadResult read = read_settings(bytes);
    if (read.outcome != SettingsOutcome::Settings || read.as_read.size() != settings.size()
        || !settings_equal(read.as_read, settings))
        return QStringLiteral("the settings would not read back as written");
    return std::nullopt;
}

bool settings_equal(const std::optional<SettingsList>& a, const std::optional<SettingsList>& b)
{
    if (!a || !b || a->size() != b->size())
        return false;
    const auto numberEqual = [](double d, qint64 i) {
        // Exact comparison of an integer with a float, without rounding the integer.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return false;
        return static_cast<qint64>(d) == i;
    };
    for (std::size_t i = 0; i < a->size(); ++i) {
        const SettingValue& x = (*a)[i];
        const SettingValue& y = (*b)[i];
        if (const auto* tx = std::get_if<QString>(&x)) {
            const auto* ty = std::get_if<QString>(&y);
            if (!ty || *tx != *ty)
                return false;
        } else if (std::holds_alternative<QString>(y)) {
            return false;
        } else if (const auto* dx = std::get_if<double>(&x)) {
            if (const auto* dy = std::get_if<double>(&y)) {
                if (*dx != *dy)
                    return false;
            } else if (!numberEqual(*dx, std::get<qint64>(y))) {
                return false;
            }
        } else {
            const qint64 ix = std::get<qint64>(x);
            if (const auto* dy = std::get_if<double>(&y)) {
                if (!numberEqual(*dy, ix))
                    return false;
            } else if (ix != std::get<qint64>(y)) {
                return false;
            }
        }
    }
    return true;
}
