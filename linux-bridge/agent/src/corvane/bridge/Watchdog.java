package corvane.bridge;

import java.util.Iterator;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;

/**
 * Answers requests whose deadline passed, so that a busy or hung event thread
 * fails a call instead of hanging its caller. Ticks only while requests are
 * outstanding and parks otherwise. One daemon thread.
 */
final class Watchdog implements Runnable {
    private static final long TICK_NANOS = TimeUnit.MILLISECONDS.toNanos(25);

    private final ConcurrentLinkedQueue<Request> tracked = new ConcurrentLinkedQueue<>();
    private final AtomicBoolean idle = new AtomicBoolean(false);
    private final Thread thread;

    Watchdog() {
        thread = new Thread(this, "corvane-bridge-watchdog");
        thread.setDaemon(true);
        thread.start();
    }

    void track(Request request) {
        tracked.add(request);
        if (idle.get() && idle.compareAndSet(true, false)) LockSupport.unpark(thread);
    }

    @Override
    public void run() {
        while (true) {
            if (tracked.isEmpty()) {
                idle.set(true);
                if (tracked.isEmpty()) LockSupport.park(this);
                idle.set(false);
                continue;
            }
            LockSupport.parkNanos(this, TICK_NANOS);
            long now = System.nanoTime();
            for (Iterator<Request> it = tracked.iterator(); it.hasNext(); ) {
                Request request = it.next();
                if (request.isAnswered()) {
                    it.remove();
                } else if (now - request.deadlineNanos >= 0) {
                    request.answerTimeout();
                    it.remove();
                }
            }
        }
    }
}
