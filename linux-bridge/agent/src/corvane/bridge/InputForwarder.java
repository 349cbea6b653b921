package corvane.bridge;

import java.awt.AWTEvent;
import java.awt.Component;
import java.awt.Toolkit;
import java.awt.event.AWTEventListener;
import java.awt.event.FocusEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseEvent;
import java.lang.ref.WeakReference;
import java.security.AccessController;
import java.security.PrivilegedAction;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;

/**
 * Forwards the user's own input, a component that gained the keyboard focus,
 * a mouse click and a press of Enter, Escape or Tab (the keys no text change
 * shows; the source is the focus owner the key went to), to the connections
 * that subscribed to it. The toolkit
 * listener that hears them is installed only while at least one connection
 * subscribes (every click and focus change of the application passes through
 * it), and never in a JVM that has not loaded AWT. The source of a click is
 * the component AWT delivered it to (the deepest one under the pointer that
 * listens to the mouse), as its accessible context. A click is told when the
 * button is released over the component it was pressed on, before the
 * component acts on the release: what a click does often takes the clicked
 * component away (a menu item's popup closes, a dialog's button disposes the
 * dialog), and AWT then drops the clicked event still queued for it. The
 * clicked event of a press told at its release is not told again. Thread-safe:
 * the listener runs on the event thread; update may be called from any thread.
 */
final class InputForwarder implements AWTEventListener {
    private static final int INPUT_BITS =
            Wire.maskBit(WireCodes.EVENT_FOCUS_GAINED) | Wire.maskBit(WireCodes.EVENT_MOUSE_CLICKED)
                    | Wire.maskBit(WireCodes.EVENT_KEY_PRESSED);

    private final HandleTable handles;
    private final EventForwarder.ConnectionSet connections;
    private boolean installed;  // guarded by this
    // The component the last press went to, and whether its click was told at the release (the
    // event thread's alone).
    private WeakReference<Component> pressed = new WeakReference<>(null);
    private boolean toldAtRelease;

    InputForwarder(HandleTable handles, EventForwarder.ConnectionSet connections) {
        this.handles = handles;
        this.connections = connections;
    }

    /** Installs or removes the toolkit listener as the connections' subscriptions now ask. */
    @SuppressWarnings("removal")
    synchronized void update(boolean awtInUse) {
        boolean wanted = false;
        for (Connection connection : connections.all()) {
            if ((connection.eventMask() & INPUT_BITS) != 0 && !connection.isClosed()) wanted = true;
        }
        if (wanted == installed || (wanted && !awtInUse)) return;
        boolean install = wanted;
        AccessController.doPrivileged((PrivilegedAction<Void>) () -> {
            Toolkit toolkit = Toolkit.getDefaultToolkit();
            if (install) {
                toolkit.addAWTEventListener(this, AWTEvent.MOUSE_EVENT_MASK | AWTEvent.FOCUS_EVENT_MASK
                        | AWTEvent.KEY_EVENT_MASK);
            } else {
                toolkit.removeAWTEventListener(this);
            }
            return null;
        });
        installed = install;
    }

    @Override
    @SuppressWarnings("removal")
    public void eventDispatched(AWTEvent event) {
        int kind;
        int virtualKey = 0;
        if (event.getID() == KeyEvent.KEY_PRESSED) {
            virtualKey = windowsKey(((KeyEvent) event).getKeyCode());
            if (virtualKey == 0) return;
            kind = WireCodes.EVENT_KEY_PRESSED;
        } else if (event.getID() == MouseEvent.MOUSE_PRESSED) {
            pressed = new WeakReference<>(event.getSource() instanceof Component c ? c : null);
            toldAtRelease = false;
            return;
        } else if (event.getID() == MouseEvent.MOUSE_RELEASED) {
            if (!(event.getSource() instanceof Component c) || pressed.get() != c
                    || !c.contains(((MouseEvent) event).getPoint())) {
                return;
            }
            toldAtRelease = true;
            kind = WireCodes.EVENT_MOUSE_CLICKED;
        } else if (event.getID() == MouseEvent.MOUSE_CLICKED) {
            if (toldAtRelease && pressed.get() == event.getSource()) {
                toldAtRelease = false;
                return;
            }
            kind = WireCodes.EVENT_MOUSE_CLICKED;
        } else if (event.getID() == FocusEvent.FOCUS_GAINED) {
            kind = WireCodes.EVENT_FOCUS_GAINED;
        } else {
            return;
        }
        if (!(event.getSource() instanceof Component component) || !(component instanceof Accessible accessible)) {
            return;
        }
        int bit = Wire.maskBit(kind);
        int key = virtualKey;
        int modifiers = kind == WireCodes.EVENT_KEY_PRESSED ? modifierBits(((KeyEvent) event).getModifiersEx()) : 0;
        try {
            AccessController.doPrivileged((PrivilegedAction<Void>) () -> {
                AccessibleContext context = accessible.getAccessibleContext();
                if (context == null) return null;
                for (Connection connection : connections.all()) {
                    if ((connection.eventMask() & bit) == 0 || connection.isClosed()) continue;
                    Wire.Frame frame = new Wire.Frame(0, kind);
                    frame.i64(handles.addObject(connection, event));
                    frame.i64(handles.addContext(connection, context, accessible));
                    if (kind == WireCodes.EVENT_KEY_PRESSED) {
                        frame.i32(key);
                        frame.i32(modifiers);
                    }
                    connection.send(frame.finish());
                }
                return null;
            });
        } catch (RuntimeException ignored) {
            // A listener must never break the application's own input.
        }
    }

    /** The Windows virtual-key code of the keys forwarded, 0 for every other key. */
    private static int windowsKey(int keyCode) {
        switch (keyCode) {
            case KeyEvent.VK_ENTER: return 0x0D;
            case KeyEvent.VK_ESCAPE: return 0x1B;
            case KeyEvent.VK_TAB: return 0x09;
            default: return 0;
        }
    }

    /** The modifier bits of a key stroke (1 Shift, 2 Ctrl, 4 Alt, 8 Meta) held with the key. */
    private static int modifierBits(int held) {
        int bits = 0;
        if ((held & InputEvent.SHIFT_DOWN_MASK) != 0) bits |= 1;
        if ((held & InputEvent.CTRL_DOWN_MASK) != 0) bits |= 2;
        if ((held & InputEvent.ALT_DOWN_MASK) != 0) bits |= 4;
        if ((held & InputEvent.META_DOWN_MASK) != 0) bits |= 8;
        return bits;
    }
}
