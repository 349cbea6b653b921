package corvane.bridge;

import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicLong;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;

/**
 * Every reference handed to a client: a fresh non-zero 64-bit value per hand-out,
 * valid until released, owned by the connection it was handed to. Handles of a
 * connection that closes are freed with it. A handle to a context keeps the
 * agent's listener on that context (see Listeners) until it is freed.
 * Thread-safe.
 */
final class HandleTable {
    /** What a handle denotes: an AccessibleContext, or an event object. */
    static final class Entry {
        final Object target;
        /** The Accessible the context was obtained from, when known. */
        final Accessible accessible;
        final Connection owner;
        /** The listener this handle keeps on its context, or null. */
        final Listeners.Listening listening;
        /** What makes another context the same element as this one (Identity), or null. */
        final Object place;

        Entry(Object target, Accessible accessible, Connection owner, Listeners.Listening listening, Object place) {
            this.target = target;
            this.accessible = accessible;
            this.owner = owner;
            this.listening = listening;
            this.place = place;
        }

        /** Whether both handles denote the same element. */
        boolean sameAs(Entry other) {
            return target == other.target || (accessible != null && accessible == other.accessible)
                    || (place != null && place.equals(other.place));
        }
    }

    private final ConcurrentHashMap<Long, Entry> entries = new ConcurrentHashMap<>();
    private final AtomicLong nextHandle = new AtomicLong(1);
    private volatile Listeners listeners;

    /** Set once, before any context is handed out. */
    void listenWith(Listeners listeners) {
        this.listeners = listeners;
    }

    /** A handle to a context, which is listened to while the handle lives. */
    long addContext(Connection owner, AccessibleContext context, Accessible accessible) {
        Listeners current = listeners;
        Listeners.Listening listening = current == null ? null : current.acquire(context, accessible);
        Accessible known = accessible != null ? accessible : listening != null ? listening.accessible : null;
        return add(owner, new Entry(context, known, owner, listening, Identity.placeOf(context)));
    }

    /** A handle to a context the client reads once (a selected child, a table cell): not listened to. */
    long addUnlistenedContext(Connection owner, AccessibleContext context, Accessible accessible) {
        return add(owner, new Entry(context, accessible, owner, null, Identity.placeOf(context)));
    }

    /** A handle to an object that is not listened to (an event object). */
    long addObject(Connection owner, Object target) {
        return add(owner, new Entry(target, null, owner, null, null));
    }

    private long add(Connection owner, Entry entry) {
        long handle = nextHandle.getAndIncrement();
        entries.put(handle, entry);
        owner.ownedHandles().add(handle);
        // A connection that closed meanwhile has already swept its handles.
        if (owner.isClosed()) release(handle);
        return handle;
    }

    Entry get(long handle) {
        return entries.get(handle);
    }

    void release(long handle) {
        Entry entry = entries.remove(handle);
        if (entry == null) return;
        entry.owner.ownedHandles().remove(handle);
        forget(entry);
    }

    /**
     * Releases many handles in one go (each as release() would; one that is
     * not live is passed over), the listeners they kept taken off together.
     */
    void release(long[] released) {
        java.util.ArrayList<Listeners.Listening> listened = new java.util.ArrayList<>();
        for (long handle : released) {
            Entry entry = entries.remove(handle);
            if (entry == null) continue;
            entry.owner.ownedHandles().remove(handle);
            if (entry.listening != null) listened.add(entry.listening);
        }
        if (!listened.isEmpty()) listeners.release(listened);
    }

    void releaseAll(Connection owner) {
        for (Long handle : owner.ownedHandles()) {
            Entry entry = entries.remove(handle);
            if (entry != null) forget(entry);
        }
        owner.ownedHandles().clear();
    }

    private void forget(Entry entry) {
        if (entry.listening != null) listeners.release(entry.listening);
    }

    long liveCount() {
        return entries.mappingCount();
    }
}
