/*
 * Feeds terminal input bytes to an InputDecoder and compares the events that come out. The table
 * in cases() pairs byte strings with the events expected, and three tests run it: whole, one byte
 * at a time, and cut in two at each inner position, so a result may not depend on how reads divide
 * the bytes. Bytes go in through push, finished events leave through pop, and flush tells the
 * decoder that nothing more follows, which settles an unfinished sequence. The remaining tests
 * check the state between pushes, repeated flushes and the cap on paste text.
 */
#include "term/input_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/event_print.hpp"

namespace vornel::term {
namespace {

using Events = std::vector<Event>;

// Pushes the bytes in pieces of `piece` bytes (0: all at once), then flushes as the
// reader does when no byte follows, and collects every event.
Events decode(std::string_view bytes, std::size_t piece = 0, bool flush = true) {
    InputDecoder decoder;
    Events out;
    // Called after each push, not just at the end: an event given out too early, such as Esc for
    // the first byte of an arrow key, then shows up in the result.
    auto drain = [&] {
        while (auto e = decoder.pop()) out.push_back(std::move(*e));
    };
    // A step of 0 would never advance the loop, so 0 becomes the whole length, or 1 for empty
    // input.
    if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        decoder.push(bytes.substr(i, piece));
        drain();
    }
    // Flushing can release one more event, for instance a lone ESC or an unfinished paste, so the
    // queue is drained again afterwards.
    if (flush) decoder.flush();
    drain();
    return out;
}

// Expected key other than a character. In the CSI rows the modifier parameter is one more than a
// bit sum of shift 1, alt 2, control 4 and meta 8: 5 gives control, 8 gives shift, alt and
// control, and 9 gives meta, which counts as alt. A number after a colon is the kind, so 1;5:3A is
// control+Up released and 1;1:2B is Down repeated.
KeyEvent key(KeyCode code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
    KeyEvent k = code_key(code, mods);
    k.kind = kind;
    return k;
}
// Expected function key. Final byte R is shared with the cursor position report: 1;5R has to be F3
// with control, while 1;1R, 1;40R and 2;3R are dropped as reports.
KeyEvent fn(std::uint8_t n, std::uint8_t mods = 0) {
    KeyEvent k = code_key(KeyCode::F, mods);
    k.fn = n;
    return k;
}
// Expected mouse event, with column and row counted from 0 while the wire counts from 1: SGR 10;5
// becomes 9, 4. A 0 stays 0, and 99999999 is limited to 65535, the top of the 16-bit range. In the
// button code 4 is shift, 8 alt, 16 control, 32 motion and 64 the wheel, so 12 is a left press
// with shift and alt, and 35 = 32 + 3 is motion with no button held.
MouseEvent mouse(MouseKind kind, std::uint8_t button, std::uint16_t col, std::uint16_t row, std::uint8_t mods = 0) {
    return MouseEvent{kind, button, col, row, mods};
}

// One byte string and the exact events, in order. An empty list is a demand too: the bytes must be
// swallowed without leaving a stray key.
struct Case {
    const char* name;
    std::string bytes;
    Events events;
};

// Builds an X10 report, whose three values are single bytes offset by 32: X10(0, 10, 5) sends 32,
// 42 and 37 and decodes to column 9, row 4. Release code 3 does not tell which button, so button 0
// is expected. URXVT rows keep the offset for the button alone: 96 - 32 = 64, wheel up.
std::string X10(int cb, int x, int y) { return std::string("\x1b[M") + char(cb + 32) + char(x + 32) + char(y + 32); }

const std::vector<Case>& cases() {
    // Built on the first call and shared by the table tests. A sequence broken by ESC, a control
    // byte or the start of a UTF-8 character is dropped and the breaking byte is read afresh, so
    // ESC [ 1 followed by 0x03 gives just control+c. Invalid UTF-8 yields no key, but in the paste
    // row one U+FFFD for each bad byte. Flush drops an unfinished CSI with parameters, yet turns a
    // bare ESC [ into alt+[ and delivers an unfinished paste, partial end marker included.
    static const std::vector<Case> table = {
        // Characters
        {"ascii letter", "a", {char_key(U'a')}},
        {"upper case arrives as itself", "Q", {char_key(U'Q')}},
        {"digits and punctuation", "9/", {char_key(U'9'), char_key(U'/')}},
        {"two-byte UTF-8", "\xc3\xa9", {char_key(U'é')}},
        {"three-byte UTF-8", "\xe2\x82\xac", {char_key(U'€')}},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", {char_key(U'\U0001F600')}},
        {"space", " ", {char_key(U' ')}},
        // Control keys
        {"control+c", "\x03", {char_key(U'c', kControl)}},
        {"control+a", "\x01", {char_key(U'a', kControl)}},
        {"control+z", "\x1a", {char_key(U'z', kControl)}},
        {"control+space", std::string(1, '\0'), {char_key(U' ', kControl)}},
        {"control+backslash", "\x1c", {char_key(U'4', kControl)}},
        {"tab", "\t", {key(KeyCode::Tab)}},
        {"carriage return is Enter", "\r", {key(KeyCode::Enter)}},
        {"line feed is control+j", "\n", {char_key(U'j', kControl)}},
        {"alt+line feed", "\x1b\n", {char_key(U'j', kAlt | kControl)}},
        {"DEL is Backspace", "\x7f", {key(KeyCode::Backspace)}},
        {"BS is Backspace", "\x08", {key(KeyCode::Backspace)}},
        // Esc and Alt
        {"lone ESC after the wait", "\x1b", {key(KeyCode::Esc)}},
        {"two ESCs", "\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc)}},
        {"ESC then a sequence", "\x1b\x1b[A", {key(KeyCode::Esc), key(KeyCode::Up)}},
        {"alt+letter", "\x1bq", {char_key(U'q', kAlt)}},
        {"alt+control+c", "\x1b\x03", {char_key(U'c', kAlt | kControl)}},
        {"alt+backspace", "\x1b\x7f", {key(KeyCode::Backspace, kAlt)}},
        {"alt+enter", "\x1b\r", {key(KeyCode::Enter, kAlt)}},
        {"alt+UTF-8", "\x1b\xc3\xa9", {char_key(U'é', kAlt)}},
        {"alt+[ after the wait", "\x1b[", {char_key(U'[', kAlt)}},
        {"alt+O after the wait", "\x1bO", {char_key(U'O', kAlt)}},
        // CSI and SS3 keys
        {"up", "\x1b[A", {key(KeyCode::Up)}},
        {"down", "\x1b[B", {key(KeyCode::Down)}},
        {"right", "\x1b[C", {key(KeyCode::Right)}},
        {"left", "\x1b[D", {key(KeyCode::Left)}},
        {"home H", "\x1b[H", {key(KeyCode::Home)}},
        {"end F", "\x1b[F", {key(KeyCode::End)}},
        {"SS3 up", "\x1bOA", {key(KeyCode::Up)}},
        {"SS3 home", "\x1bOH", {key(KeyCode::Home)}},
        {"SS3 end", "\x1bOF", {key(KeyCode::End)}},
        {"SS3 F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
        {"SS3 with modifier", "\x1bO5A", {key(KeyCode::Up, kControl)}},
        {"keypad enter", "\x1bOM", {key(KeyCode::Enter)}},
        {"control+up", "\x1b[1;5A", {key(KeyCode::Up, kControl)}},
        {"shift+down", "\x1b[1;2B", {key(KeyCode::Down, kShift)}},
        {"alt+right", "\x1b[1;3C", {key(KeyCode::Right, kAlt)}},
        {"all modifiers left", "\x1b[1;8D", {key(KeyCode::Left, kShift | kAlt | kControl)}},
        {"meta counts as alt", "\x1b[1;9A", {key(KeyCode::Up, kAlt)}},
        {"release event type", "\x1b[1;5:3A", {key(KeyCode::Up, kControl, KeyKind::Release)}},
        {"repeat event type", "\x1b[1;1:2B", {key(KeyCode::Down, 0, KeyKind::Repeat)}},
        {"page up", "\x1b[5~", {key(KeyCode::PageUp)}},
        {"page down", "\x1b[6~", {key(KeyCode::PageDown)}},
        {"home 1~ and 7~", "\x1b[1~\x1b[7~", {key(KeyCode::Home), key(KeyCode::Home)}},
        {"end 4~ and 8~", "\x1b[4~\x1b[8~", {key(KeyCode::End), key(KeyCode::End)}},
        {"insert", "\x1b[2~", {key(KeyCode::Insert)}},
        {"delete", "\x1b[3~", {key(KeyCode::Delete)}},
        {"control+delete", "\x1b[3;5~", {key(KeyCode::Delete, kControl)}},
        {"shift+page down", "\x1b[6;2~", {key(KeyCode::PageDown, kShift)}},
        {"F1-F5 tilde", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {fn(1), fn(2), fn(3), fn(4), fn(5)}},
        {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {fn(6), fn(7), fn(8), fn(9), fn(10)}},
        {"F11 F12", "\x1b[23~\x1b[24~", {fn(11), fn(12)}},
        {"control+F5", "\x1b[15;5~", {fn(5, kControl)}},
        {"shift+F1 CSI form", "\x1b[1;2P", {fn(1, kShift)}},
        {"linux console F1 F5", "\x1b[[A\x1b[[E", {fn(1), fn(5)}},
        {"back tab", "\x1b[Z", {key(KeyCode::BackTab, kShift)}},
        {"keys in a row", "a\x1b[Ab", {char_key(U'a'), key(KeyCode::Up), char_key(U'b')}},
        // Mouse: X10
        {"X10 left press", X10(0, 10, 5), {mouse(MouseKind::Down, 0, 9, 4)}},
        {"X10 right press", X10(2, 1, 1), {mouse(MouseKind::Down, 2, 0, 0)}},
        {"X10 release", X10(3, 10, 5), {mouse(MouseKind::Up, 0, 9, 4)}},
        {"X10 wheel up", X10(64, 1, 2), {mouse(MouseKind::ScrollUp, 0, 0, 1)}},
        {"X10 wheel down", X10(65, 1, 2), {mouse(MouseKind::ScrollDown, 0, 0, 1)}},
        {"X10 motion", X10(35, 4, 4), {mouse(MouseKind::Moved, 0, 3, 3)}},
        {"X10 control+drag", X10(32 + 16, 4, 4), {mouse(MouseKind::Drag, 0, 3, 3, kControl)}},
        {"X10 high coordinates are not text", "\x1b[M \xff\xfe", {mouse(MouseKind::Down, 0, 222, 221)}},
        {"X10 then a key", X10(0, 1, 1) + "q", {mouse(MouseKind::Down, 0, 0, 0), char_key(U'q')}},
        // Mouse: SGR 1006
        {"SGR press", "\x1b[<0;10;5M", {mouse(MouseKind::Down, 0, 9, 4)}},
        {"SGR release", "\x1b[<0;10;5m", {mouse(MouseKind::Up, 0, 9, 4)}},
        {"SGR middle release", "\x1b[<1;2;3m", {mouse(MouseKind::Up, 1, 1, 2)}},
        {"SGR motion", "\x1b[<35;1;1M", {mouse(MouseKind::Moved, 0, 0, 0)}},
        {"SGR drag", "\x1b[<32;3;4M", {mouse(MouseKind::Drag, 0, 2, 3)}},
        {"SGR wheel down", "\x1b[<65;2;2M", {mouse(MouseKind::ScrollDown, 0, 1, 1)}},
        {"SGR wheel right", "\x1b[<67;2;2M", {mouse(MouseKind::ScrollRight, 0, 1, 1)}},
        {"SGR shift+alt+click", "\x1b[<12;1;1M", {mouse(MouseKind::Down, 0, 0, 0, kShift | kAlt)}},
        {"SGR large coordinates", "\x1b[<2;300;200M", {mouse(MouseKind::Down, 2, 299, 199)}},
        {"SGR coordinate 0 saturates", "\x1b[<0;0;0M", {mouse(MouseKind::Down, 0, 0, 0)}},
        {"SGR huge coordinate clamps", "\x1b[<0;99999999;1M", {mouse(MouseKind::Down, 0, 65535, 0)}},
        // Mouse: URXVT 1015
        {"URXVT press", "\x1b[32;10;5M", {mouse(MouseKind::Down, 0, 9, 4)}},
        {"URXVT release", "\x1b[35;10;5M", {mouse(MouseKind::Up, 0, 9, 4)}},
        {"URXVT wheel", "\x1b[96;1;1M", {mouse(MouseKind::ScrollUp, 0, 0, 0)}},
        // Focus
        {"focus gained", "\x1b[I", {FocusEvent{true}}},
        {"focus lost", "\x1b[O", {FocusEvent{false}}},
        // Bracketed paste
        {"paste", "\x1b[200~hello\x1b[201~", {PasteEvent{"hello"}}},
        {"empty paste", "\x1b[200~\x1b[201~", {PasteEvent{""}}},
        {"paste keeps control bytes", "\x1b[200~a\r\nq\x03\x1b[201~", {PasteEvent{"a\r\nq\x03"}}},
        {"keys inside a paste are text", "\x1b[200~\x1b[1;5A\x1b\x1b[201~", {PasteEvent{"\x1b[1;5A\x1b"}}},
        {"near end marker is text", "\x1b[200~x\x1b[201y\x1b[20\x1b[201~", {PasteEvent{"x\x1b[201y\x1b[20"}}},
        {"invalid UTF-8 in a paste", "\x1b[200~\xff\xc3\x1b[201~", {PasteEvent{"\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"paste then keys", "\x1b[200~x\x1b[201~q", {PasteEvent{"x"}, char_key(U'q')}},
        {"unfinished paste delivered on flush", "\x1b[200~abc\x1b[20", {PasteEvent{"abc\x1b[20"}}},
        // Swallowed whole: never characters
        {"device attributes reply", "\x1b[?1;2c", {}},
        // Late answers to the start-up queries: recognised and dropped, never keys
        {"background answer ended by BEL", "\x1b]11;rgb:ffff/ffff/ffff\x07", {}},
        {"background answer ended by ST", "\x1b]11;rgb:1e1e/1e1e/2828\x1b\\", {}},
        {"answers then a key", "\x1b]11;rgb:0/0/0\x1b\\\x1b[?62;22c\x1b[2;3Rq", {char_key(U'q')}},
        {"xterm device attributes", "\x1b[?64;1;2;6;9;15;18;21;22c", {}},
        {"cursor position report", "\x1b[2;3R", {}},
        {"cursor position on row 1, wide column", "\x1b[1;40R", {}},
        {"cursor position at the origin", "\x1b[1;1R", {}},
        {"F3 with control is still a key", "\x1b[1;5R", {fn(3, kControl)}},
        {"answer cut by ESC starts afresh", "\x1b]11;rgb:0\x1bOA", {key(KeyCode::Up)}},
        {"answer cancelled by CAN",
         "\x1b]11;x\x18"
         "a",
         {char_key(U'a')}},
        {"unfinished answer dropped on flush", "\x1b]11;rgb:ff", {}},
        {"alt+] stays a key", "\x1b]", {char_key(U']', kAlt)}},
        {"alt+] then a letter", "\x1b]x", {char_key(U']', kAlt), char_key(U'x')}},
        {"unknown tilde key", "\x1b[99~", {}},
        {"stray paste end", "\x1b[201~", {}},
        {"kitty key report", "\x1b[97;5u", {}},
        {"intermediate byte", "\x1b[2 q", {}},
        {"too many parameters", "\x1b[1;2;3;4;5;6;7;8;9A", {}},
        {"SGR mouse with two fields", "\x1b[<0;1M", {}},
        {"SGR mouse extra button", "\x1b[<128;1;1M", {}},
        {"URXVT mouse button below 32", "\x1b[5;1;1M", {}},
        {"unknown CSI final", "\x1b[5X", {}},
        {"unfinished CSI dropped on flush", "\x1b[1;5", {}},
        {"unfinished SS3 dropped on flush", "\x1bO5", {}},
        {"unfinished X10 dropped on flush", "\x1b[M !", {}},
        {"CSI cut by ESC", "\x1b[12;\x1bx", {char_key(U'x', kAlt)}},
        {"CSI cut by a control key", "\x1b[1\x03", {char_key(U'c', kControl)}},
        {"CSI cut by UTF-8", "\x1b[1\xc3\xa9", {char_key(U'é')}},
        {"SS3 cut by a control key", "\x1bO\r", {key(KeyCode::Enter)}},
        {"X10 cut by a control byte", "\x1b[M \x03", {char_key(U'c', kControl)}},
        {"overlong sequence swallowed whole", "\x1b[" + std::string(300, '1') + ";5Ax", {char_key(U'x')}},
        {"overlong SS3 swallowed whole", "\x1bO" + std::string(300, '1') + "Ax", {char_key(U'x')}},
        // Invalid UTF-8 never becomes text
        {"lone 0xFF", "\xff", {}},
        {"lone continuation byte", "\x80", {}},
        {"cut two-byte char",
         "\xc3"
         "a",
         {char_key(U'a')}},
        {"cut three-byte char",
         "\xe2\x82"
         "a",
         {char_key(U'a')}},
        {"cut char at the end", "\xe2\x82", {}},
        {"overlong slash", "\xc0\xaf", {}},
        {"overlong three-byte", "\xe0\x80\xaf", {}},
        {"surrogate", "\xed\xa0\x80", {}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {}},
        {"C1 control NEL", "\xc2\x85", {}},
        {"cut char then ESC sequence", "\xe2\x1b[A", {key(KeyCode::Up)}},
    };
    return table;
}

TEST(InputDecoder, DecodesEveryCase) {
    for (const Case& c : cases()) EXPECT_EQ(decode(c.bytes), c.events) << c.name;
}

// With one byte per push, even a multi-byte character or the paste end marker is spread over
// several calls and has to be carried over in the decoder's state.
TEST(InputDecoder, ByteByByteGivesTheSameEvents) {
    for (const Case& c : cases()) EXPECT_EQ(decode(c.bytes, 1), c.events) << c.name;
}

TEST(InputDecoder, EveryTwoPieceSplitGivesTheSameEvents) {
    for (const Case& c : cases()) {
        // A text of n bytes has n - 1 inner cuts, so one-byte rows run no round here. Unlike in
        // decode, nothing is popped until after the flush, so events from both pieces queue up
        // first.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            InputDecoder d;
            d.push(std::string_view(c.bytes).substr(0, cut));
            d.push(std::string_view(c.bytes).substr(cut));
            d.flush();
            Events got;
            while (auto e = d.pop()) got.push_back(*e);
            EXPECT_EQ(got, c.events) << c.name << " cut at " << cut;
        }
    }
}

TEST(InputDecoder, EscapeWaitsUntilFlushOrTheNextByte) {
    InputDecoder d;
    d.push("\x1b");
    // Pending means that held bytes could still become a longer sequence. ESC [ is still open; B
    // then ends it as Down without a flush.
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.pop().has_value()) << "a lone ESC must wait: it may start a sequence";
    d.push("[");
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.pop().has_value());
    d.push("B");
    EXPECT_FALSE(d.pending());
    ASSERT_EQ(d.pop(), std::optional<Event>(key(KeyCode::Down)));

    // The same first byte, but flush now says that nothing follows, so it becomes the Esc key,
    // once.
    d.push("\x1b");
    d.flush();
    EXPECT_FALSE(d.pending());
    ASSERT_EQ(d.pop(), std::optional<Event>(key(KeyCode::Esc)));
    EXPECT_FALSE(d.pop().has_value());
}

TEST(InputDecoder, FlushWithNothingPendingDoesNothing) {
    InputDecoder d;
    // The letter is complete on arrival and already queued; neither flush may drop or repeat it.
    d.push("a");
    d.flush();
    d.flush();
    EXPECT_EQ(d.pop(), std::optional<Event>(char_key(U'a')));
    EXPECT_FALSE(d.pop().has_value());
}

TEST(InputDecoder, PasteIsCappedButItsEndIsStillFound) {
    std::string bytes = "\x1b[200~";
    // The 5000 bytes over the cap, more than one 4096-byte piece, have to be dropped while the end
    // marker is still looked for. With no flush, just the marker can end the paste, and the q
    // after it must be a key.
    bytes += std::string(InputDecoder::kMaxPaste + 5000, 'x');
    bytes += "\x1b[201~q";
    const Events events = decode(bytes, 4096, false);
    ASSERT_EQ(events.size(), 2u);
    const auto* paste = std::get_if<PasteEvent>(&events[0]);
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->text.size(), InputDecoder::kMaxPaste);
    EXPECT_EQ(events[1], Event(char_key(U'q')));
}

TEST(InputDecoder, WaitsForPasteEndAcrossPushes) {
    InputDecoder d;
    d.push("\x1b[200~ab");
    // The start marker switches to paste mode; ab is held back since a paste is one event,
    // delivered at its end.
    EXPECT_TRUE(d.in_paste());
    EXPECT_FALSE(d.pop().has_value());
    // ESC [ 2 may begin the end marker, so it can be neither taken as text nor dropped yet; 01~
    // completes it, and the text is abc without marker bytes.
    d.push("c\x1b[2");
    EXPECT_FALSE(d.pop().has_value());
    d.push("01~");
    EXPECT_FALSE(d.in_paste());
    EXPECT_EQ(d.pop(), std::optional<Event>(PasteEvent{"abc"}));
}

}  // namespace
}  // namespace vornel::term
