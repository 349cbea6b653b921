package corvane.bridge;

import java.awt.Component;
import java.awt.EventQueue;
import java.awt.Window;
import java.awt.event.ComponentEvent;
import java.awt.event.ComponentListener;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.beans.PropertyChangeEvent;
import java.beans.PropertyChangeListener;
import java.util.IdentityHashMap;
import java.util.Map;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleRole;
import javax.accessibility.AccessibleState;
import javax.accessibility.AccessibleStateSet;
import javax.swing.table.JTableHeader;

/**
 * The property-change listeners the agent keeps on the application's
 * contexts: at most one per context, attached while at least one handle to
 * that context is live and removed when its last handle goes (released by the
 * client or swept with its connection).
 *
 * Transient children are never listened to: the contexts of table cells,
 * tree rows, list items and table header entries are made afresh on every
 * request and pass their listeners on to the one renderer component that
 * paints them all, so a listener there would hear every repaint and stay on
 * the renderer for ever. Their container (the table, tree or list) reports
 * what changes in them.
 *
 * Listeners are added on the thread that hands the context out (the event
 * thread for requests) and removed on the event thread. A removed listener
 * goes quiet at once, before it is taken off the component, and a context
 * handed out again meanwhile gets a new listener, so one context never has two
 * listeners that speak. Thread-safe.
 */
final class Listeners {
    /** Receives what a live listener hears. */
    interface Sink {
        void heard(Listening listening, PropertyChangeEvent event);
    }

    /**
     * The listener on one context, counting the live handles to it. On a
     * window's own context it also hears the window close: Swing reports a
     * disposed window to nobody, so the listener reports it as the window's
     * loss of the visible state.
     */
    final class Listening extends WindowAdapter implements PropertyChangeListener, ComponentListener {
        final AccessibleContext context;
        /** The Accessible the context belongs to, when known. */
        final Accessible accessible;
        private int handles;  // guarded by Listeners.this
        private volatile boolean live = true;
        private volatile boolean added;

        private Listening(AccessibleContext context, Accessible accessible) {
            this.context = context;
            this.accessible = accessible;
        }

        @Override
        public void propertyChange(PropertyChangeEvent event) {
            if (live) sink.heard(this, event);
        }

        @Override
        public void windowClosed(WindowEvent event) {
            windowGone();
        }

        /**
         * A window hidden rather than disposed (a dialog kept for reuse) has
         * closed too, as far as its users can tell.
         */
        @Override
        public void componentHidden(ComponentEvent event) {
            windowGone();
        }

        @Override
        public void componentShown(ComponentEvent event) {}

        @Override
        public void componentResized(ComponentEvent event) {}

        @Override
        public void componentMoved(ComponentEvent event) {}

        private void windowGone() {
            if (live) {
                sink.heard(this, new PropertyChangeEvent(context, AccessibleContext.ACCESSIBLE_STATE_PROPERTY,
                        AccessibleState.VISIBLE, null));
            }
        }

        private Window window() {
            return accessible instanceof Window && ((Window) accessible).getAccessibleContext() == context
                    ? (Window) accessible : null;
        }
    }

    private final Map<AccessibleContext, Listening> byContext = new IdentityHashMap<>();  // guarded by this
    private final AtomicLong attached = new AtomicLong();
    private final ConcurrentLinkedQueue<Listening> detaching = new ConcurrentLinkedQueue<>();
    private final AtomicBoolean detachScheduled = new AtomicBoolean();
    private final Sink sink;

    Listeners(Sink sink) {
        this.sink = sink;
    }

    /**
     * Counts one more handle to the context, attaching the listener with the
     * first. Returns what release() takes back, or null when the context is
     * not listened to (a transient child).
     */
    Listening acquire(AccessibleContext context, Accessible accessible) {
        if (isTransient(context, accessible)) return null;
        Listening listening;
        boolean fresh = false;
        synchronized (this) {
            listening = byContext.get(context);
            if (listening == null) {
                listening = new Listening(context, accessible);
                byContext.put(context, listening);
                fresh = true;
            }
            listening.handles++;
        }
        if (fresh) {
            try {
                context.addPropertyChangeListener(listening);
                listening.added = true;
                attached.incrementAndGet();
                Window window = listening.window();
                if (window != null) {
                    window.addWindowListener(listening);
                    window.addComponentListener(listening);
                }
            } catch (RuntimeException refused) {
                // The application's context would not take it: nothing is heard from it.
            }
        }
        return listening;
    }

    /** Takes back one handle; the last one takes the listener off. */
    void release(Listening listening) {
        synchronized (this) {
            if (--listening.handles > 0) return;
            byContext.remove(listening.context, listening);
            listening.live = false;
        }
        detaching.add(listening);
        if (detachScheduled.compareAndSet(false, true)) EventQueue.invokeLater(this::detachWaiting);
    }

    /** Takes back one handle of each (a listening may come more than once), with one detach scheduled. */
    void release(java.util.List<Listening> listenings) {
        boolean detach = false;
        synchronized (this) {
            for (Listening listening : listenings) {
                if (--listening.handles > 0) continue;
                byContext.remove(listening.context, listening);
                listening.live = false;
                detaching.add(listening);
                detach = true;
            }
        }
        if (detach && detachScheduled.compareAndSet(false, true)) EventQueue.invokeLater(this::detachWaiting);
    }

    private void detachWaiting() {
        detachScheduled.set(false);
        Listening listening;
        while ((listening = detaching.poll()) != null) {
            if (!listening.added) continue;
            try {
                listening.context.removePropertyChangeListener(listening);
                Window window = listening.window();
                if (window != null) {
                    window.removeWindowListener(listening);
                    window.removeComponentListener(listening);
                }
            } catch (RuntimeException ignored) {
                // The component is gone or refused; the listener is quiet either way.
            }
            attached.decrementAndGet();
        }
    }

    /** The listeners on the application's contexts now (attached and not yet taken off). */
    long count() {
        return attached.get();
    }

    /**
     * Whether a context is a transient child: not a component of its own, and
     * either marked transient or a row, cell or entry of a table, tree, list or
     * table header (tree rows below tree rows included).
     */
    static boolean isTransient(AccessibleContext context, Accessible accessible) {
        if (accessible instanceof Component) return false;
        AccessibleContext at = context;
        for (int depth = 0; depth < 1_000; depth++) {
            Accessible parent = at.getAccessibleParent();
            if (parent == null) break;
            if (parent instanceof JTableHeader) return true;
            AccessibleContext parentContext = parent.getAccessibleContext();
            if (parentContext == null) break;
            AccessibleRole role = parentContext.getAccessibleRole();
            if (role == AccessibleRole.TABLE || role == AccessibleRole.TREE || role == AccessibleRole.LIST) {
                return true;
            }
            if (parent instanceof Component) break;
            at = parentContext;  // a non-component parent: a tree row, say; look above it
        }
        AccessibleStateSet states = context.getAccessibleStateSet();
        return states != null && states.contains(AccessibleState.TRANSIENT);
    }
}
