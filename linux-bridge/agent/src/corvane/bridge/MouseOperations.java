package corvane.bridge;

import java.awt.Component;
import java.awt.EventQueue;
import java.awt.IllegalComponentStateException;
import java.awt.Point;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.InputEvent;
import java.awt.event.MouseEvent;
import java.nio.ByteBuffer;
import javax.swing.SwingUtilities;

/**
 * Clicks at a screen point inside a window (OP_CLICK), for what has no
 * accessible child to act on: canvases, map views, custom editors.
 *
 * The events are the ones AWT's own toolkit posts for a real click: the
 * pointer's move, then for each click a press, a release and a click with the
 * running click count, all on the heavyweight component at the point (the
 * window, or a heavyweight child such as a Canvas), in its coordinates, posted
 * to the system event queue. AWT's lightweight dispatcher then does what it
 * does for real input: it finds the deepest lightweight component there that
 * listens to the mouse, converts the point to that component's coordinates and
 * sends it the events, with the entered and exited events the move implies.
 * Posting rather than dispatching keeps the order of real input: a press whose
 * handler opens a modal dialog does not hold back the release, which the
 * dialog's loop then dispatches (and modality blocks, as it would block a real
 * one).
 *
 * Called on the AWT event thread (EventThreadDispatcher) like every request.
 */
final class MouseOperations {
    private final WindowRegistry windows;

    MouseOperations(WindowRegistry windows) {
        this.windows = windows;
    }

    ByteBuffer click(Request r, WireRequest.Click q) {
        int x = q.x(), y = q.y(), button = q.button(), count = q.count(), modifiers = q.modifiers();
        Window window = windows.showing(q.window());
        if (window == null || button < MouseEvent.BUTTON1 || button > MouseEvent.BUTTON3 || count < 1 || count > 3) {
            return Wire.failure(r.id);
        }
        Point origin;
        try {
            origin = window.getLocationOnScreen();
        } catch (IllegalComponentStateException notShowing) {
            return Wire.failure(r.id);
        }
        int inWindowX = x - origin.x, inWindowY = y - origin.y;
        if (inWindowX < 0 || inWindowY < 0 || inWindowX >= window.getWidth() || inWindowY >= window.getHeight()) {
            return Wire.failure(r.id);
        }
        Component target = heavyweightAt(window, inWindowX, inWindowY);
        Point at = SwingUtilities.convertPoint(window, inWindowX, inWindowY, target);
        // Our buttons are numbered as AWT numbers them: 1 left, 2 middle, 3 right.
        int held = keyMask(modifiers);
        int buttonMask = InputEvent.getMaskForButton(button);
        EventQueue queue = Toolkit.getDefaultToolkit().getSystemEventQueue();
        long when = System.currentTimeMillis();
        queue.postEvent(new MouseEvent(target, MouseEvent.MOUSE_MOVED, when, held, at.x, at.y, x, y, 0, false,
                MouseEvent.NOBUTTON));
        for (int n = 1; n <= count; n++) {
            // X11's toolkit makes the right button's press the popup trigger.
            boolean trigger = button == MouseEvent.BUTTON3;
            queue.postEvent(new MouseEvent(target, MouseEvent.MOUSE_PRESSED, when, held | buttonMask, at.x, at.y,
                    x, y, n, trigger, button));
            queue.postEvent(new MouseEvent(target, MouseEvent.MOUSE_RELEASED, when, held, at.x, at.y, x, y, n,
                    false, button));
            queue.postEvent(new MouseEvent(target, MouseEvent.MOUSE_CLICKED, when, held, at.x, at.y, x, y, n,
                    false, button));
        }
        return Wire.success(r.id);
    }

    /**
     * The heavyweight component that would receive real input at the point (in
     * the window's coordinates): the nearest heavyweight ancestor, or the
     * component itself, of the deepest component there.
     */
    private static Component heavyweightAt(Window window, int x, int y) {
        Component deepest = SwingUtilities.getDeepestComponentAt(window, x, y);
        for (Component c = deepest; c != null; c = c.getParent()) {
            if (!c.isLightweight()) return c;
        }
        return window;
    }

    /** The extended modifier mask of our modifier bits (1 Shift, 2 Ctrl, 4 Alt, 8 Meta). */
    static int keyMask(int modifiers) {
        int mask = 0;
        if ((modifiers & 1) != 0) mask |= InputEvent.SHIFT_DOWN_MASK;
        if ((modifiers & 2) != 0) mask |= InputEvent.CTRL_DOWN_MASK;
        if ((modifiers & 4) != 0) mask |= InputEvent.ALT_DOWN_MASK;
        if ((modifiers & 8) != 0) mask |= InputEvent.META_DOWN_MASK;
        return mask;
    }
}
