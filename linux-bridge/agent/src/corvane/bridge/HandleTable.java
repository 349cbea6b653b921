package corvane.bridge;

import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicLong;
import javax.accessibility.Accessible;

/**
 * Every reference handed to a client: a fresh non-zero 64-bit value per hand-out,
 * valid until released, owned by the connection it was handed to. Handles of a
 * connection that closes are freed with it. Thread-safe.
 */
final class HandleTable {
    /** What a handle denotes: an AccessibleContext, or an event object. */
    static final class Entry {
        final Object target;
        /** The Accessible the context was obtained from, when known. */
        final Accessible accessible;
        final Connection owner;

        Entry(Object target, Accessible accessible, Connection owner) {
            this.target = target;
            this.accessible = accessible;
            this.owner = owner;
        }
    }

    private final ConcurrentHashMap<Long, Entry> entries = new ConcurrentHashMap<>();
    private final AtomicLong nextHandle = new AtomicLong(1);

    long add(Connection owner, Object target, Accessible accessible) {
        long handle = nextHandle.getAndIncrement();
        entries.put(handle, new Entry(target, accessible, owner));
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
        if (entry != null) entry.owner.ownedHandles().remove(handle);
    }

    void releaseAll(Connection owner) {
        for (Long handle : owner.ownedHandles()) entries.remove(handle);
        owner.ownedHandles().clear();
    }

    long liveCount() {
        return entries.mappingCount();
    }
}
