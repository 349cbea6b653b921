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

    /**
     * With the system property corvane.bridge.timing=true, each drain logs to
     * standard error how long the event thread built its answers and how long
     * it took to hand them over, in its CPU time (for measuring the bridge; off by default).
     */
    private static final boolean TIMING = Boolean.getBoolean("corvane.bridge.timing");

    /** The event thread's CPU time (read only with TIMING on). */
    private static long cpuNanos() {
        return java.lang.management.ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
    }

    private void drain() {
        drainScheduled.set(false);
        long building = 0, handing = 0;
        int served = 0;
        Request request;
        while ((request = waiting.poll()) != null) {
            if (request.isAnswered()) continue;
            if (request.isAction() && !waiting.isEmpty()) scheduleDrain();
            try {
                long started = TIMING ? cpuNanos() : 0;
                java.nio.ByteBuffer answer = operations.perform(request);
                long built = TIMING ? cpuNanos() : 0;
                request.answerWith(answer, operations.handles());
                if (TIMING) {
                    building += built - started;
                    handing += cpuNanos() - built;
                    served++;
                }
            } catch (Throwable failure) {
                request.releaseHandedOut(operations.handles());
                request.answer(Wire.failure(request.id));
            }
        }
        if (TIMING && served > 0) {
            System.err.printf("corvane-bridge: event thread answered %d requests: built in %.3f ms, handed over in"
                    + " %.3f ms of its CPU time%n", served, building / 1e6, handing / 1e6);
        }
    }
}
