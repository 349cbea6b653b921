package corvane.bridge;

import java.nio.ByteBuffer;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One request that needs the AWT event thread. It is answered exactly once:
 * by the event thread with its result, or by the watchdog when its deadline
 * passes first (STATUS_TIMED_OUT for reads, which the library tells apart from
 * an element that is gone; success for actions, whose handlers may run a modal
 * dialog's loop for as long as the dialog is open).
 */
final class Request {
    final Connection connection;
    final int id;
    /** What is asked, as read from the wire (WireRequest.decode). */
    final WireRequest arguments;
    final long deadlineNanos;
    /** When the connection thread read the request (System.nanoTime). */
    final long receivedNanos;
    private final AtomicBoolean answered = new AtomicBoolean();
    /** Handles the answer hands out; released again when the answer comes too late to be sent. */
    private long[] handedOut;
    private int handedOutCount;

    Request(Connection connection, int id, WireRequest arguments, long timeoutNanos) {
        this.connection = connection;
        this.id = id;
        this.arguments = arguments;
        this.receivedNanos = System.nanoTime();
        this.deadlineNanos = receivedNanos + timeoutNanos;
    }

    boolean isAction() {
        return arguments.isAction();
    }

    boolean isAnswered() {
        return answered.get();
    }

    /** Sends the frame unless the request has been answered already. */
    boolean answer(ByteBuffer frame) {
        if (!answered.compareAndSet(false, true)) return false;
        connection.send(frame);
        return true;
    }

    /** Records a handle the answer hands out (event thread only). */
    void handedOut(long handle) {
        if (handedOut == null) {
            handedOut = new long[16];
        } else if (handedOutCount == handedOut.length) {
            handedOut = java.util.Arrays.copyOf(handedOut, handedOutCount * 2);
        }
        handedOut[handedOutCount++] = handle;
    }

    /**
     * Sends the event thread's answer; when the watchdog answered first, the
     * handles it would have handed out are released, as nobody will.
     */
    void answerWith(ByteBuffer frame, HandleTable handles) {
        if (!answer(frame)) releaseHandedOut(handles);
    }

    /** Releases the handles recorded so far (an answer that failed half-way hands none out). */
    void releaseHandedOut(HandleTable handles) {
        if (handedOut == null) return;
        for (int i = 0; i < handedOutCount; i++) handles.release(handedOut[i]);
        handedOut = null;
        handedOutCount = 0;
    }

    void answerTimeout() {
        answer(isAction() ? Wire.success(id) : Wire.timedOut(id));
    }
}
