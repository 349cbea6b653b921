package corvane.bridge;

import java.awt.IllegalComponentStateException;
import java.awt.Point;
import java.awt.Window;
import java.nio.ByteBuffer;
import java.util.List;
import java.util.Locale;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleAction;
import javax.accessibility.AccessibleComponent;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleExtendedText;
import javax.accessibility.AccessibleHypertext;
import javax.accessibility.AccessibleRole;
import javax.accessibility.AccessibleState;
import javax.accessibility.AccessibleStateSet;
import javax.accessibility.AccessibleText;

/**
 * The javax.accessibility reads and actions behind the requests. Every method
 * runs on the AWT event thread (EventThreadDispatcher) and returns the whole
 * response frame; an exception from the application's code is turned into a
 * failure by the caller.
 */
final class AccessOperations {
    // Bits of the native record's accessibleInterfaces field.
    private static final int VALUE = 1, ACTION = 2, COMPONENT = 4, SELECTION = 8, TABLE = 16, TEXT = 32,
            HYPERTEXT = 64;

    private final HandleTable handles;
    private final WindowRegistry windows = new WindowRegistry();
    private final ControlOperations control;
    private final TableCells tableCells;

    AccessOperations(HandleTable handles, java.lang.instrument.Instrumentation instrumentation) {
        this.handles = handles;
        this.control = new ControlOperations(handles, windows);
        this.tableCells = new TableCells(instrumentation);
    }

    ByteBuffer perform(Request r) {
        WireRequest q = r.arguments;
        if (q instanceof WireRequest.ListWindows) return listWindows(r);
        if (q instanceof WireRequest.IsWindow w) return isWindow(r, w.window());
        if (q instanceof WireRequest.WindowTitle w) return windowTitle(r, w.window());
        if (q instanceof WireRequest.WindowRoot w) return windowRoot(r, w.window());
        if (q instanceof WireRequest.WindowOfContext w) return windowOfContext(r, w.handle());
        if (q instanceof WireRequest.ContextInfo c) return contextInfo(r, c.handle());
        if (q instanceof WireRequest.Child c) return child(r, c);
        if (q instanceof WireRequest.Subtree t) {
            return subtree(r, new long[] {t.handle()}, new int[] {t.first()}, new int[] {t.count()},
                    t.maxChildren(), t.maxNodes());
        }
        if (q instanceof WireRequest.Subtrees t) {
            WireRequest.Subtrees.Root[] asked = t.roots();
            long[] roots = new long[asked.length];
            int[] counts = new int[asked.length];
            for (int k = 0; k < asked.length; k++) {
                roots[k] = asked[k].handle();
                counts[k] = asked[k].count();
            }
            return subtree(r, roots, new int[asked.length], counts, t.maxChildren(), t.maxNodes());
        }
        if (q instanceof WireRequest.ContextAt c) return contextAt(r, c);
        if (q instanceof WireRequest.FocusOwner f) return focusOwner(r, f.window());
        if (q instanceof WireRequest.Parent p) return parent(r, p.handle());
        if (q instanceof WireRequest.TextInfo t) return textInfo(r, t);
        if (q instanceof WireRequest.TextRange t) return textRange(r, t);
        if (q instanceof WireRequest.Actions a) return actions(r, a.handle());
        if (q instanceof WireRequest.DoActions a) return doActions(r, a);
        return control.perform(r);
    }

    HandleTable handles() {
        return handles;
    }

    /**
     * Hands out a context to the request's connection; it is listened to while any handle to it
     * lives. The request records the handle, so that an answer that comes too late to be sent (the
     * watchdog answered first) or that fails half-way releases it again.
     */
    long handOut(Request r, AccessibleContext context, Accessible accessible) {
        long handle = handles.addContext(r.connection, context, accessible);
        r.handedOut(handle);
        return handle;
    }

    private AccessibleContext context(long handle) {
        HandleTable.Entry entry = handles.get(handle);
        return entry != null && entry.target instanceof AccessibleContext ? (AccessibleContext) entry.target : null;
    }

    private ByteBuffer listWindows(Request r) {
        List<Window> showing = windows.showingWindows();
        Wire.Frame frame = new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i32(showing.size());
        for (Window window : showing) frame.i32(windows.idOf(window)).str(WindowRegistry.title(window));
        return frame.finish();
    }

    private ByteBuffer isWindow(Request r, int windowId) {
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).u8(windows.showing(windowId) != null ? 1 : 0).finish();
    }

    private ByteBuffer windowTitle(Request r, int windowId) {
        Window window = windows.showing(windowId);
        if (window == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).str(WindowRegistry.title(window)).finish();
    }

    private ByteBuffer windowRoot(Request r, int windowId) {
        Window window = windows.showing(windowId);
        AccessibleContext context = window == null ? null : window.getAccessibleContext();
        if (context == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(handOut(r, context, window)).finish();
    }

    /**
     * The window of a context: the nearest window that is or contains it (a
     * dialog is its own window, not its owner's), 0 when there is none or it
     * no longer shows.
     */
    private ByteBuffer windowOfContext(Request r, long handle) {
        HandleTable.Entry entry = handles.get(handle);
        if (entry == null || !(entry.target instanceof AccessibleContext)) return Wire.failure(r.id);
        AccessibleContext context = (AccessibleContext) entry.target;
        Window window = entry.accessible instanceof Window ? (Window) entry.accessible : windows.ownerOf(context);
        for (int guard = 0; window == null && guard < 10_000; guard++) {
            Accessible parent = context.getAccessibleParent();
            if (parent == null) break;
            if (parent instanceof Window) window = (Window) parent;
            context = parent.getAccessibleContext();
            if (context == null) break;
        }
        int id = window != null && window.isShowing() ? windows.idOf(window) : 0;
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i32(id).finish();
    }

    private ByteBuffer contextInfo(Request r, long handle) {
        HandleTable.Entry entry = handles.get(handle);
        if (entry == null || !(entry.target instanceof AccessibleContext)) return Wire.failure(r.id);
        Wire.Frame frame = new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS);
        writeInfo(frame, (AccessibleContext) entry.target, entry.accessible, null, null, -1);
        return frame.finish();
    }

    /**
     * Appends the results of OP_CONTEXT_INFO for a context to a frame; returns
     * the children count written. `accessible`: what the context was had from,
     * when known; `parent`, `siblings` and `index`: where a walk found it (see
     * ComponentDefaults.indexInParent), or null, null and -1.
     */
    private int writeInfo(Wire.Frame frame, AccessibleContext ac, Accessible accessible, AccessibleContext parent,
            Accessible[] siblings, int index) {
        TableCells.Cell cell = tableCells.read(ac);
        AccessibleRole role = cell != null ? cell.role() : ac.getAccessibleRole();
        AccessibleStateSet states = cell != null ? cell.states() : ac.getAccessibleStateSet();
        AccessibleComponent component = ac.getAccessibleComponent();
        int x = -1, y = -1, width = 0, height = 0;
        if (component != null) {
            try {
                Point location = component.getLocationOnScreen();
                if (location != null) {
                    x = location.x;
                    y = location.y;
                }
            } catch (IllegalComponentStateException notShowing) {
                // Not on screen: the position stays unknown (-1, -1).
            }
            try {
                java.awt.Dimension size = component.getSize();
                if (size != null) {
                    width = size.width;
                    height = size.height;
                }
            } catch (RuntimeException noBounds) {
                // A tree row under a collapsed one has no bounds (the JDK throws): size 0 x 0.
            }
        }
        AccessibleText text = cell != null ? cell.text() : ac.getAccessibleText();
        int interfaces = 0;
        if ((cell != null ? cell.value() : ac.getAccessibleValue()) != null) interfaces |= VALUE;
        if ((cell != null ? cell.action() : ac.getAccessibleAction()) != null) interfaces |= ACTION;
        if (component != null) interfaces |= COMPONENT;
        if ((cell != null ? cell.selection() : ac.getAccessibleSelection()) != null) interfaces |= SELECTION;
        if (ac.getAccessibleTable() != null) interfaces |= TABLE;
        if (text != null) interfaces |= TEXT;
        if (text instanceof AccessibleHypertext) interfaces |= HYPERTEXT;
        int childrenCount = cell != null ? cell.childrenCount() : ac.getAccessibleChildrenCount();
        AccessibleState[] stateList = states == null ? null : states.toArray();
        frame
                .str(orEmpty(cell != null ? cell.name() : ac.getAccessibleName()))
                .str(orEmpty(cell != null ? cell.description() : ac.getAccessibleDescription()))
                .str(role == null ? "unknown" : DisplayTexts.of(role))
                .str(role == null ? "unknown" : DisplayTexts.ofUs(role))
                .str(statesText(stateList, false))
                .str(statesText(stateList, true))
                .i32(ComponentDefaults.indexInParent(ac, accessible, parent, siblings, index))
                .i32(childrenCount)
                .i32(x).i32(y).i32(width).i32(height)
                .i32(interfaces);
        return childrenCount;
    }

    /**
     * With the system property corvane.bridge.timing=true, each OP_SUBTREE
     * answer logs to standard error how long it waited for the event thread
     * and how long it read there (for measuring the bridge; off by default).
     */
    private static final boolean TIMING = Boolean.getBoolean("corvane.bridge.timing");

    /** Loaded only with TIMING on (a runtime may lack the management modules). */
    private static final class Timing {
        static final com.sun.management.ThreadMXBean THREADS =
                (com.sun.management.ThreadMXBean) java.lang.management.ManagementFactory.getThreadMXBean();

        static long cpu() {
            return THREADS.getCurrentThreadCpuTime();
        }

        static long allocated() {
            return THREADS.getThreadAllocatedBytes(Thread.currentThread().getId());
        }
    }

    /** The answer size beyond which OP_SUBTREE stops, well below the frame limit. */
    private static final int SUBTREE_BYTES = 4 << 20;

    /**
     * The buffer OP_SUBTREE answers are written into (event thread only), so
     * that a big answer is not grown by doubling, copy after copy, each time:
     * each answer is sent as one copy of its own size. Kept while it is at
     * most SCRATCH_KEPT bytes; null while an answer is being written.
     */
    private ByteBuffer subtreeScratch = ByteBuffer.allocate(64 << 10).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    private static final int SCRATCH_KEPT = 2 << 20;

    /**
     * One list of children still to read: a context (and what it was had
     * from, when known), the next index and the end; and, once its reading
     * starts, its children when it lists them by the container default
     * (ComponentDefaults.plainChildren), else null.
     */
    private static final class Pending {
        final AccessibleContext context;
        final Accessible accessible;
        final long handle;
        int next;
        final int end;
        Accessible[] plain;

        Pending(AccessibleContext context, Accessible accessible, long handle, int next, int end) {
            this.context = context;
            this.accessible = accessible;
            this.handle = handle;
            this.next = next;
            this.end = end;
        }

        /** The child at `index`, as the context's getAccessibleChild answers it. */
        Accessible child(int index) {
            return plain != null ? plain[index] : context.getAccessibleChild(index);
        }
    }

    /**
     * A whole subtree in one event-thread hop (see SUBTREE in
     * linux-bridge/wire_table.txt), or the subtrees of several roots one after the other
     * (OP_SUBTREES): the same reads and hand-outs as one CHILD and one
     * CONTEXT_INFO per child, in the order a depth-first walk lists children.
     * A child whose context cannot be had is reported with handle 0; one
     * whose information throws, without information (as those calls would
     * answer failure).
     */
    private ByteBuffer subtree(Request r, long[] roots, int[] firsts, int[] counts, int maxChildren, int maxNodes) {
        long started = TIMING ? System.nanoTime() : 0;
        long cpuStarted = TIMING ? Timing.cpu() : 0;
        long allocatedBefore = TIMING ? Timing.allocated() : 0;
        maxChildren = Math.max(0, maxChildren);
        if (maxNodes <= 0) return Wire.failure(r.id);
        java.util.ArrayDeque<Pending> rootsLeft = new java.util.ArrayDeque<>(roots.length);
        for (int k = 0; k < roots.length; k++) {
            HandleTable.Entry rootEntry = handles.get(roots[k]);
            AccessibleContext root = rootEntry != null && rootEntry.target instanceof AccessibleContext
                    ? (AccessibleContext) rootEntry.target : null;
            if (root == null || firsts[k] < 0 || counts[k] < firsts[k]) return Wire.failure(r.id);
            rootsLeft.add(new Pending(root, rootEntry.accessible, roots[k], firsts[k], counts[k]));
        }
        // Taken while the answer is written: an answer started meanwhile (an application pumping events
        // from inside a read) writes into a buffer of its own.
        ByteBuffer scratch = subtreeScratch != null ? subtreeScratch
                : ByteBuffer.allocate(64 << 10).order(java.nio.ByteOrder.LITTLE_ENDIAN);
        subtreeScratch = null;
        Wire.Frame frame = new Wire.Frame(scratch, r.id, WireCodes.STATUS_SUCCESS);
        int countAt = frame.position();
        frame.i32(0);
        int written = 0;
        Pending current = rootsLeft.poll();
        // Depth first: write one node's list whole, then descend into its children in order; each
        // level's iterator stays on the stack until its last child's subtree is written.
        java.util.ArrayDeque<java.util.Iterator<Pending>> descend = new java.util.ArrayDeque<>();
        while (current != null && written < maxNodes && frame.position() < SUBTREE_BYTES) {
            java.util.ArrayList<Pending> children = new java.util.ArrayList<>();
            // A plain container's children are listed once, not copied out again for each child; a
            // list that does not match the range asked (the application changed it meanwhile) is not used.
            current.plain = ComponentDefaults.plainChildren(current.context, current.accessible);
            if (current.plain != null && current.plain.length < current.end) current.plain = null;
            while (current.next < current.end && written < maxNodes && frame.position() < SUBTREE_BYTES) {
                int index = current.next++;
                frame.i64(current.handle).i32(index);
                Accessible child = null;
                AccessibleContext childContext = null;
                try {
                    child = current.child(index);
                    childContext = child == null ? null : child.getAccessibleContext();
                } catch (RuntimeException refused) {
                    childContext = null;
                }
                written++;
                if (childContext == null) {
                    frame.i64(0).u8(0);
                    continue;
                }
                long handle = handOut(r, childContext, child);
                frame.i64(handle);
                int mark = frame.position();
                int childCount;
                try {
                    frame.u8(1);
                    childCount = writeInfo(frame, childContext, child, current.context, current.plain, index);
                } catch (RuntimeException unreadable) {
                    frame.truncate(mark);
                    frame.u8(0);
                    continue;
                }
                int listed = Math.min(Math.max(childCount, 0), maxChildren);
                if (listed > 0) children.add(new Pending(childContext, child, handle, 0, listed));
            }
            if (current.next < current.end) break;  // the limit cut this list
            descend.push(children.iterator());
            current = null;
            while (!descend.isEmpty()) {
                java.util.Iterator<Pending> next = descend.peek();
                if (next.hasNext()) {
                    current = next.next();
                    break;
                }
                descend.pop();
            }
            if (current == null) current = rootsLeft.poll();  // this root's subtree is whole: the next root's
        }
        frame.putI32At(countAt, written);
        ByteBuffer answer = frame.finishCopy();
        if (frame.buffer().capacity() <= SCRATCH_KEPT) subtreeScratch = frame.buffer();
        if (TIMING) {
            long now = System.nanoTime();
            long cpu = Timing.cpu() - cpuStarted;
            long allocated = Timing.allocated() - allocatedBefore;
            System.err.printf("corvane-bridge: subtree of %d nodes, %d bytes: waited %.2f ms, read in %.2f ms"
                    + " (event thread CPU %.2f ms, %d bytes allocated)%n", written, answer.capacity(),
                    (started - r.receivedNanos) / 1e6, (now - started) / 1e6, cpu / 1e6, allocated);
        }
        return answer;
    }

    /**
     * The states last read and their texts (event thread only): the nodes of
     * a walk mostly have one of a few combinations of states (every cell of a
     * table, say, or the labels and buttons of a panel), which are then
     * written without building the texts again. Never matches a list with an
     * application's own state. Round robin over RECENT_STATES combinations.
     */
    private static final int RECENT_STATES = 8;
    private final AccessibleState[][] recentStates = new AccessibleState[RECENT_STATES][];
    private final String[] recentTexts = new String[RECENT_STATES];
    private final String[] recentTextsUs = new String[RECENT_STATES];
    private Locale recentLocale = Locale.getDefault();
    private int lastFound, nextReplaced;

    /** The states' texts, comma-separated: in the default locale, or in US English. */
    private String statesText(AccessibleState[] states, boolean us) {
        if (states == null) return "";
        Locale locale = Locale.getDefault();
        if (!locale.equals(recentLocale)) {
            java.util.Arrays.fill(recentStates, null);
            recentLocale = locale;
        }
        // AccessibleState has identity equality: the same states in the same order.
        int found = java.util.Arrays.equals(states, recentStates[lastFound]) ? lastFound : -1;
        for (int k = 0; found < 0 && k < RECENT_STATES; k++) {
            if (java.util.Arrays.equals(states, recentStates[k])) found = k;
        }
        if (found >= 0) {
            lastFound = found;
            return us ? recentTextsUs[found] : recentTexts[found];
        }
        StringBuilder text = new StringBuilder(16 * states.length);
        StringBuilder textUs = new StringBuilder(16 * states.length);
        boolean fixed = true;  // an application's own state may word itself differently each time
        for (AccessibleState state : states) {
            fixed &= state.getClass() == AccessibleState.class;
            if (text.length() > 0) {
                text.append(',');
                textUs.append(',');
            }
            text.append(DisplayTexts.of(state));
            textUs.append(DisplayTexts.ofUs(state));
        }
        if (!fixed) return us ? textUs.toString() : text.toString();
        found = nextReplaced;
        nextReplaced = (nextReplaced + 1) % RECENT_STATES;
        recentStates[found] = states;
        recentTexts[found] = text.toString();
        recentTextsUs[found] = textUs.toString();
        lastFound = found;
        return us ? recentTextsUs[found] : recentTexts[found];
    }

    private static String orEmpty(String text) {
        return text == null ? "" : text;
    }

    private ByteBuffer child(Request r, WireRequest.Child q) {
        AccessibleContext ac = context(q.handle());
        if (ac == null || q.index() < 0) return Wire.failure(r.id);
        Accessible child = ac.getAccessibleChild(q.index());
        AccessibleContext childContext = child == null ? null : child.getAccessibleContext();
        if (childContext == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(handOut(r, childContext, child)).finish();
    }

    /**
     * The deepest context below the given one whose component holds the screen
     * point (q.x(), q.y()): each level asks its component for the child
     * at the point in its own coordinates. Failure when not even the given
     * context's component holds it.
     */
    private ByteBuffer contextAt(Request r, WireRequest.ContextAt q) {
        AccessibleContext context = context(q.handle());
        int x = q.x(), y = q.y();
        if (context == null) return Wire.failure(r.id);
        HandleTable.Entry entry = handles.get(q.handle());
        Accessible accessible = entry == null ? null : entry.accessible;
        if (!holds(context.getAccessibleComponent(), x, y)) return Wire.failure(r.id);
        for (int guard = 0; guard < 10_000; guard++) {
            AccessibleComponent component = context.getAccessibleComponent();
            Point origin;
            try {
                origin = component.getLocationOnScreen();
            } catch (IllegalComponentStateException notShowing) {
                break;
            }
            if (origin == null) break;
            Accessible child = component.getAccessibleAt(new Point(x - origin.x, y - origin.y));
            AccessibleContext childContext = child == null ? null : child.getAccessibleContext();
            if (childContext == null || childContext == context
                    || !holds(childContext.getAccessibleComponent(), x, y)) {
                // The component's own answer may be a child that does not show (a root pane's glass
                // pane): the first showing child that holds the point, as painted on top first.
                child = null;
                childContext = null;
                int count = Math.min(context.getAccessibleChildrenCount(), MAX_CHILDREN_SEARCHED);
                for (int i = 0; i < count && child == null; i++) {
                    Accessible candidate = context.getAccessibleChild(i);
                    AccessibleContext candidateContext = candidate == null ? null : candidate.getAccessibleContext();
                    if (candidateContext != null && candidateContext != context
                            && holds(candidateContext.getAccessibleComponent(), x, y)) {
                        child = candidate;
                        childContext = candidateContext;
                    }
                }
                // A child may lie outside its parent's bounds: a tab's page is not inside the
                // tab's header. Then a grandchild that holds the point will do.
                for (int i = 0; i < count && child == null; i++) {
                    Accessible candidate = context.getAccessibleChild(i);
                    AccessibleContext candidateContext = candidate == null ? null : candidate.getAccessibleContext();
                    if (candidateContext == null || candidateContext == context) continue;
                    int grandchildren = Math.min(candidateContext.getAccessibleChildrenCount(), MAX_CHILDREN_SEARCHED);
                    for (int j = 0; j < grandchildren && child == null; j++) {
                        Accessible inner = candidateContext.getAccessibleChild(j);
                        AccessibleContext innerContext = inner == null ? null : inner.getAccessibleContext();
                        if (innerContext != null && innerContext != context && innerContext != candidateContext
                                && holds(innerContext.getAccessibleComponent(), x, y)) {
                            child = inner;
                            childContext = innerContext;
                        }
                    }
                }
                if (child == null) break;
            }
            context = childContext;
            accessible = child;
        }
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(handOut(r, context, accessible)).finish();
    }

    /**
     * The context's accessible parent: for a table's cell the table, for a window nothing
     * (failure), as for a context whose parent has no context.
     */
    private ByteBuffer parent(Request r, long handle) {
        AccessibleContext ac = context(handle);
        Accessible parent = ac == null ? null : ac.getAccessibleParent();
        AccessibleContext parentContext = parent == null ? null : parent.getAccessibleContext();
        if (parentContext == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(handOut(r, parentContext, parent)).finish();
    }

    /** The most children of one context that contextAt looks through itself. */
    private static final int MAX_CHILDREN_SEARCHED = 1000;

    private static boolean holds(AccessibleComponent component, int x, int y) {
        if (component == null) return false;
        try {
            if (!component.isShowing()) return false;
            Point origin = component.getLocationOnScreen();
            java.awt.Dimension size = component.getSize();
            if (origin == null || size == null) return false;
            return x >= origin.x && y >= origin.y && x - origin.x < size.width && y - origin.y < size.height;
        } catch (RuntimeException notShowing) {
            return false;
        }
    }

    /** The context of the window's focus owner; failure when the window does not hold the focus. */
    private ByteBuffer focusOwner(Request r, int windowId) {
        Window window = windows.showing(windowId);
        java.awt.Component owner = window == null ? null : window.getFocusOwner();
        if (!(owner instanceof Accessible)) return Wire.failure(r.id);
        Accessible accessible = (Accessible) owner;
        AccessibleContext context = accessible.getAccessibleContext();
        if (context == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(handOut(r, context, accessible)).finish();
    }

    private ByteBuffer textInfo(Request r, WireRequest.TextInfo q) {
        AccessibleContext ac = context(q.handle());
        AccessibleText text = ac == null ? null : ac.getAccessibleText();
        if (text == null) return Wire.failure(r.id);
        // The point arrives in screen coordinates; the text wants its component's.
        Point point = new Point(q.x(), q.y());
        AccessibleComponent component = ac.getAccessibleComponent();
        if (component != null) {
            try {
                Point origin = component.getLocationOnScreen();
                if (origin != null) point.translate(-origin.x, -origin.y);
            } catch (IllegalComponentStateException notShowing) {
                // Keep the point as given.
            }
        }
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS)
                .i32(text.getCharCount())
                .i32(text.getCaretPosition())
                .i32(text.getIndexAtPoint(point))
                .finish();
    }

    /** The characters start..end, both inclusive; end is clamped to the text. */
    private ByteBuffer textRange(Request r, WireRequest.TextRange q) {
        AccessibleContext ac = context(q.handle());
        AccessibleText text = ac == null ? null : ac.getAccessibleText();
        int start = q.start();
        if (text == null || start < 0 || q.end() < start) return Wire.failure(r.id);
        int end = Math.min(q.end(), text.getCharCount() - 1);
        String range;
        if (start > end) {
            range = "";
        } else if (text instanceof AccessibleExtendedText) {
            range = ((AccessibleExtendedText) text).getTextRange(start, end + 1);
        } else {
            StringBuilder built = new StringBuilder(end - start + 1);
            for (int i = start; i <= end; i++) {
                String unit = text.getAtIndex(AccessibleText.CHARACTER, i);
                if (unit != null) built.append(unit);
            }
            range = built.toString();
        }
        if (range == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).str(range).finish();
    }

    private ByteBuffer actions(Request r, long handle) {
        AccessibleContext ac = context(handle);
        if (ac == null) return Wire.failure(r.id);
        AccessibleAction action = ac.getAccessibleAction();
        int count = action == null ? 0 : Math.max(0, action.getAccessibleActionCount());
        Wire.Frame frame = new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i32(count);
        for (int i = 0; i < count; i++) frame.str(orEmpty(action.getAccessibleActionDescription(i)));
        return frame.finish();
    }

    /**
     * Performs the named actions in order; the failure frame carries the index of
     * the first action that is unknown or that the component refused.
     */
    private ByteBuffer doActions(Request r, WireRequest.DoActions q) {
        String[] names = q.names();
        AccessibleContext ac = context(q.handle());
        AccessibleAction action = ac == null ? null : ac.getAccessibleAction();
        if (action == null) return new Wire.Frame(r.id, WireCodes.STATUS_FAILURE).i32(0).finish();
        for (int k = 0; k < names.length; k++) {
            int index = -1;
            int count = action.getAccessibleActionCount();
            for (int i = 0; i < count; i++) {
                if (names[k].equals(action.getAccessibleActionDescription(i))) {
                    index = i;
                    break;
                }
            }
            boolean done;
            try {
                done = index >= 0 && action.doAccessibleAction(index);
            } catch (RuntimeException thrown) {
                done = false;
            }
            if (!done) return new Wire.Frame(r.id, WireCodes.STATUS_FAILURE).i32(k).finish();
        }
        return Wire.success(r.id);
    }
}
