package corvane.bridge;

import java.awt.EventQueue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Runs requests on the AWT event thread in batches: every request that is
 * waiting when the drain task runs is served in that one event-thread hop, so
 * concurrent callers share hops instead of paying one each.
 *
 * An action runs inline too, but first makes sure a further drain is scheduled
 * for whatever still waits: an action whose handler opens a modal dialog does
 * not return until the dialog closes, and the dialog's own event loop then runs
 * the later drains. Thread-safe; submit() is called from connection threads.
 */
final class EventThreadDispatcher {
    private final ConcurrentLinkedQueue<Request> waiting = new ConcurrentLinkedQueue<>();
    private final AtomicBoolean drainScheduled = new AtomicBoolean();
    private final Watchdog watchdog = new Watchdog();
    private final AccessOperations operations;

    EventThreadDispatcher(AccessOperations operations) {
        this.operations = operations;
    }

    void submit(Request request) {
        watchdog.track(request);
        waiting.add(request);
        scheduleDrain();
    }

    private void scheduleDrain() {
        if (drainScheduled.compareAndSet(false, true)) EventQueue.invokeLater(this::drain);
    }

    private void drain() {
        drainScheduled.set(false);
        Request request;
        while ((request = waiting.poll()) != null) {
            if (request.isAnswered()) continue;
            if (request.isAction() && !waiting.isEmpty()) scheduleDrain();
            try {
                request.answerWith(operations.perform(request), operations.handles());
            } catch (Throwable failure) {
                request.releaseHandedOut(operations.handles());
                request.answer(Wire.failure(request.id));
            }
        }
    }
}
