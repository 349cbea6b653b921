package corvane.bridge;

import java.awt.AWTEvent;
import java.awt.Component;
import java.awt.Toolkit;
import java.awt.event.AWTEventListener;
import java.awt.event.FocusEvent;
import java.awt.event.MouseEvent;
import java.security.AccessController;
import java.security.PrivilegedAction;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;

/**
 * Forwards the user's own input, a component that gained the keyboard focus
 * and a mouse click, to the connections that subscribed to it. The toolkit
 * listener that hears them is installed only while at least one connection
 * subscribes (every click and focus change of the application passes through
 * it), and never in a JVM that has not loaded AWT. The source of a click is
 * the component AWT delivered it to (the deepest one under the pointer that
 * listens to the mouse), as its accessible context. Thread-safe: the listener
 * runs on the event thread; update may be called from any thread.
 */
final class InputForwarder implements AWTEventListener {
    private static final int INPUT_BITS =
            Wire.maskBit(WireCodes.EVENT_FOCUS_GAINED) | Wire.maskBit(WireCodes.EVENT_MOUSE_CLICKED);

    private final HandleTable handles;
    private final EventForwarder.ConnectionSet connections;
    private boolean installed;  // guarded by this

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
                toolkit.addAWTEventListener(this, AWTEvent.MOUSE_EVENT_MASK | AWTEvent.FOCUS_EVENT_MASK);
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
        if (event.getID() == MouseEvent.MOUSE_CLICKED) {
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
        try {
            AccessController.doPrivileged((PrivilegedAction<Void>) () -> {
                AccessibleContext context = accessible.getAccessibleContext();
                if (context == null) return null;
                for (Connection connection : connections.all()) {
                    if ((connection.eventMask() & bit) == 0 || connection.isClosed()) continue;
                    Wire.Frame frame = new Wire.Frame(0, kind);
                    frame.i64(handles.addObject(connection, event));
                    frame.i64(handles.addContext(connection, context, accessible));
                    connection.send(frame.finish());
                }
                return null;
            });
        } catch (RuntimeException ignored) {
            // A listener must never break the application's own input.
        }
    }
}
