// The local keyboard's translation to Mac key codes, checked against the host's own table: every
// key the shell sends must come out on the host as the symbol the user pressed (its base symbol
// on a US keyboard, Shift travelling in the flags).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "input/keymap.h"
#include "session/input_text.h"
#include "session/key_translation.h"

namespace {

using session::keyTable;
using session::macKeyCode;

// The X11 keysym a US keyboard gives for a Qt key without Shift (independent of the table under
// test: Qt's key values and the X keysym list).
quint32 usKeysym(int key, bool keypad) {
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0xffb0 + (key - Qt::Key_0);
    static const std::map<int, quint32> kPad = {
        {Qt::Key_Period, 0xffae}, {Qt::Key_Asterisk, 0xffaa}, {Qt::Key_Plus, 0xffab},
        {Qt::Key_Slash, 0xffaf},  {Qt::Key_Enter, 0xff8d},    {Qt::Key_Minus, 0xffad},
        {Qt::Key_Equal, 0xffbd},  {Qt::Key_Comma, 0xffac},    {Qt::Key_Clear, 0xff0b},
    };
    auto it = kPad.find(key);
    return it == kPad.end() ? 0 : it->second;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<quint32>(key - Qt::Key_A + 'a');
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return 0xffbe + (key - Qt::Key_F1);
  if (key >= 0x20 && key <= 0x7e) {
    // Shifted symbols are typed on the key of their base symbol.
    static const std::map<char, char> kShifted = {
        {'!', '1'},  {'@', '2'}, {'#', '3'},  {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
        {'*', '8'},  {'(', '9'}, {')', '0'},  {'_', '-'}, {'+', '='}, {'{', '['}, {'}', ']'},
        {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'~', '`'},
    };
    auto it = kShifted.find(static_cast<char>(key));
    return static_cast<quint8>(it == kShifted.end() ? key : it->second);
  }
  static const std::map<int, quint32> kSpecial = {
      {Qt::Key_Return, 0xff0d},
      {Qt::Key_Tab, 0xff09},
      {Qt::Key_Backtab, 0xff09},
      {Qt::Key_Backspace, 0xff08},
      {Qt::Key_Escape, 0xff1b},
      {Qt::Key_Delete, 0xffff},
      {Qt::Key_Insert, 0xff63},
      {Qt::Key_Home, 0xff50},
      {Qt::Key_End, 0xff57},
      {Qt::Key_PageUp, 0xff55},
      {Qt::Key_PageDown, 0xff56},
      {Qt::Key_Left, 0xff51},
      {Qt::Key_Right, 0xff53},
      {Qt::Key_Down, 0xff54},
      {Qt::Key_Up, 0xff52},
      {Qt::Key_Menu, 0xff67},
      {Qt::Key_Shift, 0xffe1},
      {Qt::Key_Control, 0xffe3},
      {Qt::Key_Alt, 0xffe9},
      {Qt::Key_AltGr, 0xffea},
      {Qt::Key_Meta, 0xffeb},
      {Qt::Key_Super_L, 0xffeb},
      {Qt::Key_Super_R, 0xffec},
      {Qt::Key_CapsLock, 0xffe5},
      {Qt::Key_VolumeUp, 0x1008ff13},
      {Qt::Key_VolumeDown, 0x1008ff11},
      {Qt::Key_VolumeMute, 0x1008ff12},
      {Qt::Key_Eisu_toggle, 0xff30},
      {Qt::Key_Hiragana_Katakana, 0xff27},
      {Qt::Key_section, 0xa7},
      {Qt::Key_yen, 0xa5},
  };
  auto it = kSpecial.find(key);
  return it == kSpecial.end() ? 0 : it->second;
}

TEST(KeyTranslation, EveryKeyComesBackAsItsSymbolOnTheHost) {
  std::set<std::pair<int, bool>> seen;
  for (const session::KeyEntry& e : keyTable()) {
    EXPECT_TRUE(seen.insert({e.qtKey, e.keypad}).second) << "twice: 0x" << std::hex << e.qtKey;
    const quint32 expected = usKeysym(e.qtKey, e.keypad);
    ASSERT_NE(expected, 0u) << "no expectation for Qt key 0x" << std::hex << e.qtKey;
    EXPECT_EQ(zarvo::input::mac_key_keysym(e.macKey), expected)
        << "Qt key 0x" << std::hex << e.qtKey << (e.keypad ? " (keypad)" : "") << " -> kVK 0x"
        << e.macKey;
  }
}

TEST(KeyTranslation, CoversTheKeyboardsMainGroups) {
  const Qt::KeyboardModifiers none;
  for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) EXPECT_TRUE(macKeyCode(k, none, 0)) << k;
  for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) {
    EXPECT_TRUE(macKeyCode(k, none, 0)) << k;
    EXPECT_NE(macKeyCode(k, Qt::KeypadModifier, 0), macKeyCode(k, none, 0)) << k;
  }
  for (int k = Qt::Key_F1; k <= Qt::Key_F20; ++k) EXPECT_TRUE(macKeyCode(k, none, 0)) << k;
  for (int k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End,
                Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return,
                Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Space}) {
    EXPECT_TRUE(macKeyCode(k, none, 0)) << k;
  }
}

TEST(KeyTranslation, SpecialCases) {
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    quint32 keysym;
    std::optional<quint16> code;
  } cases[] = {
      {"letter, whatever Shift", Qt::Key_W, Qt::ShiftModifier, 0, 13},
      {"shifted symbol on its key", Qt::Key_Exclam, Qt::ShiftModifier, 0, 0x12},
      {"keypad digit", Qt::Key_5, Qt::KeypadModifier, 0, 0x57},
      {"keypad navigation without Num Lock", Qt::Key_Home, Qt::KeypadModifier, 0, 0x73},
      {"left Shift", Qt::Key_Shift, {}, 0xffe1, 56},
      {"right Shift by its keysym", Qt::Key_Shift, {}, 0xffe2, 60},
      {"right Control", Qt::Key_Control, {}, 0xffe4, 62},
      {"right Alt is right Option", Qt::Key_Alt, {}, 0xffea, 61},
      {"right Super is right Command", Qt::Key_Meta, {}, 0xffec, 54},
      {"left Super is Command", Qt::Key_Super_L, {}, 0xffeb, 55},
      {"Caps Lock", Qt::Key_CapsLock, {}, 0xffe5, 57},
      {"no counterpart", Qt::Key_LaunchMail, {}, 0, std::nullopt},
      {"unknown key", Qt::Key_unknown, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(macKeyCode(c.key, c.mods, c.keysym), c.code) << c.name;
}

TEST(KeyTranslation, ModifierFlags) {
  EXPECT_EQ(session::macFlags({}), 0u);
  EXPECT_EQ(session::macFlags(Qt::ShiftModifier), 0x20000u);
  EXPECT_EQ(session::macFlags(Qt::ControlModifier), 0x40000u);
  EXPECT_EQ(session::macFlags(Qt::AltModifier), 0x80000u);
  EXPECT_EQ(session::macFlags(Qt::MetaModifier), 0x100000u);
  EXPECT_EQ(session::macFlags(Qt::ShiftModifier | Qt::MetaModifier | Qt::KeypadModifier) &
                session::kKeyFlagMask,
            0x120000u);
}

}  // namespace
