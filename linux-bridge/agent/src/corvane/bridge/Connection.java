package corvane.bridge;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.util.ArrayDeque;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One client connection, served by its own daemon thread. The socket is
 * non-blocking, and one thread at a time writes it. A sender (the event
 * thread, the watchdog, an application thread firing an event) writes a small
 * frame itself when nothing is queued; any other frame it queues and wakes the
 * connection thread, which writes the queue in order. So the application's
 * event thread builds big answers (subtrees) but does not spend its time
 * writing them, never blocks on a slow client, and a small answer costs no
 * thread hop. A client that lets more than MAX_QUEUED bytes pile up is
 * disconnected.
 *
 * Each request is read by WireRequest.decode, the one decoder of the table's
 * layouts. Requests that need no Swing state (the table's `connection` ones:
 * releases, same-object tests, version, subscription, live and listener
 * counts) are answered on the connection thread in arrival order; the others
 * go to the event thread through the dispatcher.
 */
final class Connection implements Runnable {
    private static final long MAX_QUEUED = 64L << 20;
    /** The largest frame a sender writes itself (see send). */
    private static final int INLINE_BYTES = 64 << 10;
    private static final long READ_TIMEOUT_NANOS = TimeUnit.SECONDS.toNanos(5);
    private static final long ACTION_TIMEOUT_NANOS = TimeUnit.MILLISECONDS.toNanos(300);

    private final SocketChannel channel;
    private final Selector selector;
    private final SelectionKey key;
    private final Bridge bridge;
    private final Set<Long> ownedHandles = ConcurrentHashMap.newKeySet();
    private final ArrayDeque<ByteBuffer> queued = new ArrayDeque<>();  // guarded by this
    private long queuedBytes;  // guarded by this
    /** A thread is writing to the socket outside the lock; no other may start. Guarded by this. */
    private boolean writing;
    /** Set by the sender that woke the connection thread, cleared by it before it writes. */
    private final AtomicBoolean wakeUpSent = new AtomicBoolean();
    private volatile Thread connectionThread;
    private volatile boolean closed;
    private volatile int eventMask;
    private boolean greeted;
    private ByteBuffer in = ByteBuffer.allocate(64 * 1024).order(ByteOrder.LITTLE_ENDIAN);

    Connection(SocketChannel channel, Bridge bridge) throws IOException {
        this.channel = channel;
        this.bridge = bridge;
        channel.configureBlocking(false);
        selector = Selector.open();
        key = channel.register(selector, SelectionKey.OP_READ);
    }

    Set<Long> ownedHandles() {
        return ownedHandles;
    }

    boolean isClosed() {
        return closed;
    }

    int eventMask() {
        return eventMask;
    }

    /**
     * Sends a finished frame after every frame sent before it. A small frame
     * (at most INLINE_BYTES) finding nothing queued and nobody writing is
     * written at once by its sender, as a non-blocking write takes it whole:
     * a small answer needs no second thread. Any other is queued for the
     * connection thread, which writes it (at once, when it is the sender).
     */
    void send(ByteBuffer frame) {
        boolean inline;
        synchronized (this) {
            if (closed) return;
            inline = !writing && queued.isEmpty() && frame.remaining() <= INLINE_BYTES;
            if (inline) {
                writing = true;
            } else {
                queued.add(frame);
                queuedBytes += frame.remaining();
                if (queuedBytes > MAX_QUEUED) closed = true;
            }
        }
        if (inline) {
            writeInline(frame);
        } else if (Thread.currentThread() == connectionThread) {
            if (!closed) flushQueued();
        } else {
            wakeConnectionThread();
        }
    }

    private void writeInline(ByteBuffer frame) {
        boolean broken = false;
        try {
            channel.write(frame);
        } catch (IOException failed) {
            broken = true;
        }
        synchronized (this) {
            writing = false;
            if (broken) {
                closed = true;
            } else if (frame.hasRemaining()) {
                // Ahead of whatever was queued meanwhile, which was sent after it.
                queued.addFirst(frame);
                queuedBytes += frame.remaining();
            } else if (queued.isEmpty()) {
                return;
            }
        }
        // The rest, or frames queued while this one was written (the connection thread left them to us).
        wakeConnectionThread();
    }

    private void wakeConnectionThread() {
        if (closed || wakeUpSent.compareAndSet(false, true)) selector.wakeup();
    }

    /**
     * Writes queued frames until the socket takes no more (connection thread
     * only), outside the lock, so that senders queue while it writes. Leaves
     * write interest on while frames remain; a broken socket ends the connection.
     * While a sender writes inline it leaves the queue to that sender, which
     * wakes it again.
     */
    private void flushQueued() {
        while (true) {
            ByteBuffer head;
            synchronized (this) {
                if (writing) return;
                head = queued.peek();
                if (head == null) {
                    interest(SelectionKey.OP_READ);
                    return;
                }
                writing = true;
            }
            int before = head.remaining();
            boolean broken = false;
            try {
                channel.write(head);
            } catch (IOException failed) {
                broken = true;
            }
            synchronized (this) {
                writing = false;
                queuedBytes -= before - head.remaining();
                if (broken) {
                    closed = true;
                    return;
                }
                if (head.hasRemaining()) {
                    interest(SelectionKey.OP_READ | SelectionKey.OP_WRITE);
                    return;
                }
                queued.poll();
            }
        }
    }

    private void interest(int ops) {
        try {
            key.interestOps(ops);
        } catch (java.nio.channels.CancelledKeyException closing) {
            closed = true;
        }
    }

    /** Serves the connection with the agent's own permissions (see Agent). */
    @Override
    @SuppressWarnings("removal")
    public void run() {
        java.security.AccessController.doPrivileged((java.security.PrivilegedAction<Void>) () -> {
            serve();
            return null;
        });
    }

    private void serve() {
        connectionThread = Thread.currentThread();
        try {
            while (!closed) {
                selector.select();
                if (closed) break;
                // Cleared before the queue is written: a frame queued from here on wakes the thread again.
                wakeUpSent.set(false);
                flushQueued();
                if (closed) break;
                // A wake-up alone selects nothing; the key's old ready set must not be acted on then.
                if (!selector.selectedKeys().remove(key)) continue;
                if (key.isValid() && key.isReadable()) {
                    if (channel.read(in) < 0) break;
                    processFrames();
                }
            }
        } catch (IOException | RuntimeException ended) {
            // The peer went away or sent garbage: the connection ends either way.
        } finally {
            close();
        }
    }

    private void close() {
        synchronized (this) {
            closed = true;
            queued.clear();
        }
        bridge.forget(this);
        bridge.handles().releaseAll(this);
        try {
            selector.close();
        } catch (IOException ignored) {
            // Nothing left to do with it.
        }
        try {
            channel.close();
        } catch (IOException ignored) {
            // Nothing left to do with it.
        }
    }

    private void processFrames() {
        in.flip();
        while (in.remaining() >= 4) {
            int length = in.getInt(in.position());
            if (length < 4 || length > WireCodes.MAX_FRAME) throw new IllegalArgumentException("bad frame length");
            if (in.remaining() < 4 + length) {
                if (in.capacity() < 4 + length) {
                    ByteBuffer bigger = ByteBuffer.allocate(4 + length).order(ByteOrder.LITTLE_ENDIAN);
                    bigger.put(in);
                    in = bigger;
                    return;
                }
                break;
            }
            int end = in.position() + 4 + length;
            ByteBuffer body = in.slice(in.position() + 4, length).order(ByteOrder.LITTLE_ENDIAN);
            in.position(end);
            try {
                if (greeted) handle(body);
                else greet(body);
            } catch (java.nio.BufferUnderflowException truncated) {
                throw new IllegalArgumentException("truncated request", truncated);
            }
        }
        in.compact();
    }

    /**
     * The first frame is the client's greeting (magic, version). The answer uses
     * the frame layout with id = magic and code 0: the version this agent speaks
     * (0 when it cannot serve the client's, and then the connection ends), the
     * JVM's version, the agent's, and the X display the JVM draws on (its
     * DISPLAY variable, which AWT's X11 toolkit connects to; null when unset).
     */
    private void greet(ByteBuffer body) {
        int magic = body.getInt();
        int version = body.getInt();
        boolean supported = magic == WireCodes.MAGIC && version == WireCodes.PROTOCOL_VERSION;
        send(new Wire.Frame(WireCodes.MAGIC, 0).i32(supported ? WireCodes.PROTOCOL_VERSION : 0)
                .str(System.getProperty("java.version")).str(Wire.AGENT_VERSION).str(System.getenv("DISPLAY"))
                .finish());
        if (!supported) throw new IllegalArgumentException("unsupported protocol");
        greeted = true;
    }

    private void handle(ByteBuffer body) {
        int id = body.getInt();
        int opcode = body.get() & 0xff;
        WireRequest request;
        try {
            request = WireRequest.decode(opcode, body);
        } catch (Wire.Refused refused) {
            send(Wire.failure(id));
            return;
        }
        if (request == null) {
            send(Wire.failure(id));
        } else if (request.onConnectionThread()) {
            answerHere(id, request);
        } else if (!bridge.awtInUse()) {
            // No window was ever made: nothing to read, and AWT must not be started for the asking.
            if (request instanceof WireRequest.ListWindows) {
                send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).i32(0).finish());
            } else if (request instanceof WireRequest.IsWindow) {
                send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).u8(0).finish());
            } else if (request instanceof WireRequest.WindowTitle || request instanceof WireRequest.WindowRoot
                    || request instanceof WireRequest.FocusOwner) {
                send(Wire.failure(id));
            } else {
                submit(id, request);
            }
        } else {
            submit(id, request);
        }
    }

    private void submit(int id, WireRequest request) {
        long timeout = request.isAction() ? ACTION_TIMEOUT_NANOS : READ_TIMEOUT_NANOS;
        bridge.dispatcher().submit(new Request(this, id, request, timeout));
    }

    /** The requests the table marks `connection`: no Swing state, answered in arrival order. */
    private void answerHere(int id, WireRequest request) {
        HandleTable handles = bridge.handles();
        if (request instanceof WireRequest.Release release) {
            handles.release(release.handle());
        } else if (request instanceof WireRequest.ReleaseMany releases) {
            handles.release(releases.handles());
        } else if (request instanceof WireRequest.SameObject same) {
            HandleTable.Entry a = handles.get(same.first());
            HandleTable.Entry b = handles.get(same.second());
            if (a == null || b == null) {
                send(Wire.failure(id));
            } else {
                send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).u8(a.sameAs(b) ? 1 : 0).finish());
            }
        } else if (request instanceof WireRequest.SameObjects same) {
            Wire.Frame frame = new Wire.Frame(id, WireCodes.STATUS_SUCCESS).i32(same.pairs().length);
            for (WireRequest.SameObjects.Pair pair : same.pairs()) {
                HandleTable.Entry a = handles.get(pair.first());
                HandleTable.Entry b = handles.get(pair.second());
                frame.u8(a != null && b != null && a.sameAs(b) ? 1 : 0);
            }
            send(frame.finish());
        } else if (request instanceof WireRequest.Version) {
            send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).str(System.getProperty("java.version"))
                    .str(Wire.AGENT_VERSION).str(Wire.AGENT_VERSION).finish());
        } else if (request instanceof WireRequest.Subscribe subscribe) {
            eventMask = subscribe.mask();
            bridge.subscriptionsChanged();
            send(Wire.success(id));
        } else if (request instanceof WireRequest.LiveCount) {
            send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).i64(handles.liveCount()).finish());
        } else if (request instanceof WireRequest.ListenerCount) {
            send(new Wire.Frame(id, WireCodes.STATUS_SUCCESS).i64(bridge.listeners().count()).finish());
        } else {
            send(Wire.failure(id));
        }
    }
}
