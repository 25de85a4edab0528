// The portable key-name table: one spelling per key and combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "key_names.h"

namespace names = platform::key_names;

namespace platform::key_names {
// Has to stay in the namespace of Combination: GoogleTest finds it by argument-dependent lookup.
// Without it a failed comparison would print the raw bytes of the object.
void PrintTo(const Combination& c, std::ostream* out) { *out << "{" << c.modifiers << ", \"" << c.key << "\"}"; }
}  // namespace platform::key_names

namespace {

TEST(KeyNames, SingleNamesAreLowerCaseDistinctAndWithoutPlus)
{
    const auto all = names::singleKeyNames();
    // Adding or removing a key name means changing this number too. The set in the next check
    // drops duplicates, so equal sizes prove that the names are distinct.
    EXPECT_EQ(all.size(), 116u);
    EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), all.size());
    for (std::string_view name : all) {
        EXPECT_FALSE(name.empty());
        // The plus sign joins the parts of a combination, so a key name containing one could not
        // be told from a combination.
        EXPECT_EQ(name.find('+'), std::string_view::npos) << name;
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << name;
        EXPECT_TRUE(names::isSingleKeyName(name));
    }
    for (const char* expected : {"a", "z", "0", "9", "f1", "f24", "page up", "print screen", "num 0", "num decimal",
                                 "\\", "`", "'", "right windows", "esc", "menu"})
        EXPECT_TRUE(names::isSingleKeyName(expected)) << expected;
}

TEST(KeyNames, ModifiersHaveTheirBits)
{
    EXPECT_EQ(names::modifierOf("ctrl"), names::Ctrl);
    EXPECT_EQ(names::modifierOf("right ctrl"), names::RightCtrl);
    EXPECT_EQ(names::modifierOf("right windows"), names::RightWindows);
    EXPECT_EQ(names::modifierOf("a"), 0u);
    EXPECT_EQ(names::modifierOf("caps lock"), 0u);
    // Takes one key name only. A chord gives 0, just as an ordinary key does, so 0 does not prove
    // that the name is valid.
    EXPECT_EQ(names::modifierOf("ctrl+shift"), 0u);
}

struct ParseCase {
    const char* name;
    std::optional<names::Combination> expected;
};

TEST(KeyNames, ParseAcceptsExactlyTheOneSpelling)
{
    using names::Combination;
    // Parts before the last become modifier bits and the last part is the key, even when it is a
    // modifier: "shift" alone has no bits set. Naming all eight modifiers sets 0xff, and the long
    // case spells out their one accepted order.
    const ParseCase cases[] = {
        {"f1", Combination{0, "f1"}},
        {"page up", Combination{0, "page up"}},
        {"shift", Combination{0, "shift"}},
        {"ctrl+shift+f1", Combination{names::Ctrl | names::Shift, "f1"}},
        {"right ctrl+a", Combination{names::RightCtrl, "a"}},
        {"alt+windows+page up", Combination{names::Alt | names::Windows, "page up"}},
        {"ctrl+right ctrl+shift+right shift+alt+right alt+windows+right windows+-", Combination{0xff, "-"}},
        {"ctrl+shift", Combination{names::Ctrl, "shift"}},  // a chord: its last modifier is the key
        {"ctrl+=", Combination{names::Ctrl, "="}},
        {"", std::nullopt},
        {"F1", std::nullopt},
        {"f25", std::nullopt},
        {"num10", std::nullopt},
        {" f1", std::nullopt},
        {"f1 ", std::nullopt},
        {"+", std::nullopt},
        {"++", std::nullopt},
        {"ctrl+", std::nullopt},
        {"+a", std::nullopt},
        {"ctrl++a", std::nullopt},
        {"ctrl +a", std::nullopt},
        {"a+b", std::nullopt},                 // only modifiers combine
        {"shift+ctrl+f1", std::nullopt},       // modifiers out of order
        {"ctrl+ctrl+a", std::nullopt},         // a modifier twice
        {"ctrl+ctrl", std::nullopt},
        {"shift+ctrl", std::nullopt},          // a chord is spelt "ctrl+shift"
        {"ctrl+shift+ctrl", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::parse(c.name), c.expected) << '"' << c.name << '"';
}

TEST(KeyNames, ComposeWritesModifiersInTheirFixedOrder)
{
    EXPECT_EQ(names::compose(names::Shift | names::Ctrl, "f1"), "ctrl+shift+f1");
    EXPECT_EQ(names::compose(names::RightWindows | names::Alt, "num add"), "alt+right windows+num add");
    EXPECT_EQ(names::compose(0, "space"), "space");
    // A key that is itself a modifier joins the held ones and is sorted with them, so "ctrl" does
    // not stay last.
    EXPECT_EQ(names::compose(names::Shift, "ctrl"), "ctrl+shift");
    // Held and pressed ctrl are the same modifier, so it is written once; "ctrl+ctrl" would not
    // parse.
    EXPECT_EQ(names::compose(names::Ctrl, "ctrl"), "ctrl");
    // An unknown key gives an empty string, which parse() refuses.
    EXPECT_EQ(names::compose(0, "banana"), "");
    EXPECT_EQ(names::composeChord(0), "");
    EXPECT_EQ(names::composeChord(names::RightAlt), "right alt");
    EXPECT_EQ(names::composeChord(names::Windows | names::Ctrl | names::RightShift), "ctrl+right shift+windows");
}

// Every key with every set of held modifiers: the composed name parses back
// to a combination that composes to the same name.
TEST(KeyNames, EveryComposedNameParsesBackToItself)
{
    // 256 sets of modifiers times 116 keys make 29,696 names.
    for (names::ModifierSet modifiers = 0; modifiers < 256; ++modifiers)
        for (std::string_view key : names::singleKeyNames()) {
            const std::string name = names::compose(modifiers, key);
            const auto parsed = names::parse(name);
            // Fatal, because the lines below dereference the result.
            ASSERT_TRUE(parsed) << name;
            EXPECT_EQ(names::compose(parsed->modifiers, parsed->key), name);
            // For a modifier key only the name survives, not the split. Shift held with "ctrl"
            // composes to "ctrl+shift", which parses as Ctrl with the key "shift": other parts,
            // same name. An ordinary key must come back with exactly the modifiers it was given.
            if (names::modifierOf(key) == 0) {
                EXPECT_EQ(parsed->modifiers, modifiers) << name;
                EXPECT_EQ(parsed->key, key) << name;
            }
        }
}

}  // namespace
