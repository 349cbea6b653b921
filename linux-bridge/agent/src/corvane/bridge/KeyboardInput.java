package corvane.bridge;

import java.awt.Component;
import java.awt.EventQueue;
import java.awt.KeyboardFocusManager;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.InputEvent;
import java.awt.event.InputMethodEvent;
import java.awt.event.KeyEvent;
import java.text.AttributedString;
import java.util.ArrayList;
import java.util.List;

/**
 * The key strokes of OP_POST_KEYS, delivered as the toolkit delivers a keyboard's: each modifier
 * of a stroke pressed before its key and released after it (the modifier masks on every event in
 * between), the key's KEY_PRESSED with its key code and character, KEY_TYPED with the character,
 * KEY_RELEASED.
 *
 * While the keyboard focus is in the target window (or a window it owns), the events are posted to
 * the system event queue with the window as their source, as native key events are: the focus
 * manager hands each to the focus owner of the moment it is dispatched, and holds back the ones
 * that follow a stroke that moves the focus (Tab, a stroke that opens a dialog) until the focus has
 * arrived. Components that read typed characters only from the focus owner (text editors commonly
 * ignore KEY_TYPED unless they have the focus) see them as from a keyboard. Each stroke's events
 * carry a time later than the previous stroke's, since the focus manager holds back only events
 * later than the stroke that moved the focus.
 *
 * A window without the focus (no window manager gave it one) cannot be reached through the focus
 * manager; its most recent focus owner is then sent the events directly, one stroke at a time.
 *
 * A character outside the Basic Multilingual Plane comes as a surrogate pair of strokes without a
 * key. No key types it: the toolkit delivers such text as an input method's committed text, which
 * a component that takes input-method text (text components) receives as one InputMethodEvent and
 * any other as one KEY_TYPED per UTF-16 unit. It is delivered the same way here.
 *
 * Runs on the event thread only.
 */
final class KeyboardInput {
    // Modifier bits of the wire's strokes, in the order a keyboard user presses them.
    private static final int[][] MODIFIERS = {
        {2, KeyEvent.VK_CONTROL, InputEvent.CTRL_DOWN_MASK},
        {1, KeyEvent.VK_SHIFT, InputEvent.SHIFT_DOWN_MASK},
        {4, KeyEvent.VK_ALT, InputEvent.ALT_DOWN_MASK},
        {8, KeyEvent.VK_META, InputEvent.META_DOWN_MASK},
    };

    /** The time of the last stroke sent (event thread only). */
    private static long lastWhen;

    private KeyboardInput() {}

    /** Sends the strokes (virtual key, modifiers, character; three ints each) to the window's keyboard focus. */
    static void send(Window window, int[] strokes) {
        boolean focused = focusIsIn(window);
        EventQueue queue = Toolkit.getDefaultToolkit().getSystemEventQueue();
        for (int i = 0; i + 2 < strokes.length; i += 3) {
            int virtualKey = strokes[i], modifiers = strokes[i + 1];
            char character = (char) strokes[i + 2];
            long when = nextWhen();
            if (virtualKey == 0 && Character.isHighSurrogate(character) && i + 5 < strokes.length
                    && strokes[i + 3] == 0 && Character.isLowSurrogate((char) strokes[i + 5])) {
                String text = new String(new char[] {character, (char) strokes[i + 5]});
                i += 3;
                EventQueue.invokeLater(() -> commitText(window, text, when));
                continue;
            }
            if (focused) {
                for (KeyEvent event : strokeEvents(window, when, virtualKey, modifiers, character)) queue.postEvent(event);
            } else {
                // One stroke per event of the queue, so that a stroke that opens a dialog hands the
                // following ones to the dialog.
                EventQueue.invokeLater(() -> {
                    Component target = unfocusedTarget(window);
                    for (KeyEvent event : strokeEvents(target, when, virtualKey, modifiers, character)) {
                        target.dispatchEvent(event);
                    }
                });
            }
        }
    }

    private static long nextWhen() {
        lastWhen = Math.max(System.currentTimeMillis(), lastWhen + 1);
        return lastWhen;
    }

    /** Whether the focused window is `window` or one of the windows it owns. */
    private static boolean focusIsIn(Window window) {
        for (Window w = KeyboardFocusManager.getCurrentKeyboardFocusManager().getFocusedWindow(); w != null;
                w = w.getOwner()) {
            if (w == window) return true;
        }
        return false;
    }

    private static Component unfocusedTarget(Window window) {
        Component owner = window.getMostRecentFocusOwner();
        return owner != null ? owner : window;
    }

    /** The events one stroke makes, in order. */
    static List<KeyEvent> strokeEvents(Component source, long when, int virtualKey, int modifiers, char character) {
        List<KeyEvent> events = new ArrayList<>();
        int mask = 0;
        for (int[] modifier : MODIFIERS) {
            if ((modifiers & modifier[0]) == 0) continue;
            mask |= modifier[2];
            events.add(new KeyEvent(source, KeyEvent.KEY_PRESSED, when, mask, modifier[1], KeyEvent.CHAR_UNDEFINED,
                    KeyEvent.KEY_LOCATION_LEFT));
        }
        int keyCode = awtKeyCode(virtualKey);
        char typed = character == '\r' ? '\n' : character;
        char keyChar = typed != 0 ? typed : KeyEvent.CHAR_UNDEFINED;
        int location = keyCode == KeyEvent.VK_UNDEFINED ? KeyEvent.KEY_LOCATION_UNKNOWN : KeyEvent.KEY_LOCATION_STANDARD;
        events.add(new KeyEvent(source, KeyEvent.KEY_PRESSED, when, mask, keyCode, keyChar, location));
        if (typed != 0) {
            events.add(new KeyEvent(source, KeyEvent.KEY_TYPED, when, mask, KeyEvent.VK_UNDEFINED, typed,
                    KeyEvent.KEY_LOCATION_UNKNOWN));
        }
        events.add(new KeyEvent(source, KeyEvent.KEY_RELEASED, when, mask, keyCode, keyChar, location));
        for (int m = MODIFIERS.length - 1; m >= 0; m--) {
            int[] modifier = MODIFIERS[m];
            if ((modifiers & modifier[0]) == 0) continue;
            mask &= ~modifier[2];
            events.add(new KeyEvent(source, KeyEvent.KEY_RELEASED, when, mask, modifier[1], KeyEvent.CHAR_UNDEFINED,
                    KeyEvent.KEY_LOCATION_LEFT));
        }
        return events;
    }

    /** Committed input-method text for the focus owner of the moment (see the class comment). */
    private static void commitText(Window window, String text, long when) {
        Component owner = focusIsIn(window) ? KeyboardFocusManager.getCurrentKeyboardFocusManager().getFocusOwner()
                : null;
        Component target = owner != null ? owner : unfocusedTarget(window);
        if (target.getInputMethodRequests() != null) {
            target.dispatchEvent(new InputMethodEvent(target, InputMethodEvent.INPUT_METHOD_TEXT_CHANGED, when,
                    new AttributedString(text).getIterator(), text.length(), null, null));
            return;
        }
        for (char unit : text.toCharArray()) {
            target.dispatchEvent(new KeyEvent(target, KeyEvent.KEY_TYPED, when, 0, KeyEvent.VK_UNDEFINED, unit,
                    KeyEvent.KEY_LOCATION_UNKNOWN));
        }
    }

    /**
     * The AWT key code of a Windows virtual-key code: most are the same number; the keys of
     * punctuation and a few others differ. 0 (a character without a key) is VK_UNDEFINED, as the
     * toolkit reports a character no key of the layout makes.
     */
    static int awtKeyCode(int virtualKey) {
        switch (virtualKey) {
            case 0: return KeyEvent.VK_UNDEFINED;
            case 0x0D: return KeyEvent.VK_ENTER;
            case 0x2D: return KeyEvent.VK_INSERT;
            case 0x2E: return KeyEvent.VK_DELETE;
            case 0x5B: return KeyEvent.VK_META;
            case 0xBA: return KeyEvent.VK_SEMICOLON;
            case 0xBB: return KeyEvent.VK_PLUS;
            case 0xBC: return KeyEvent.VK_COMMA;
            case 0xBD: return KeyEvent.VK_MINUS;
            case 0xBE: return KeyEvent.VK_PERIOD;
            case 0xBF: return KeyEvent.VK_SLASH;
            case 0xC0: return KeyEvent.VK_BACK_QUOTE;
            case 0xDB: return KeyEvent.VK_OPEN_BRACKET;
            case 0xDC: return KeyEvent.VK_BACK_SLASH;
            case 0xDD: return KeyEvent.VK_CLOSE_BRACKET;
            case 0xDE: return KeyEvent.VK_QUOTE;
            default:
                if (virtualKey >= 0x7C && virtualKey <= 0x87) return KeyEvent.VK_F13 + (virtualKey - 0x7C);
                return virtualKey;
        }
    }
}
