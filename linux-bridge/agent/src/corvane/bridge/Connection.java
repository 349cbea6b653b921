package corvane.bridge;

import java.io.IOException;
import java.nio.BufferUnderflowException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.util.ArrayDeque;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;

/**
 * One client connection, served by its own daemon thread. The socket is
 * non-blocking: a sender (the connection thread, the event thread, the
 * watchdog, an application thread firing an event) writes directly when nothing
 * is queued and otherwise queues the rest for the connection thread, so the
 * application's event thread never blocks on a slow client. A client that lets
 * more than MAX_QUEUED bytes pile up is disconnected.
 *
 * Requests that need no Swing state (releases, same-object test, version,
 * subscription, live and listener counts) are answered on the connection thread in arrival
 * order; the others go to the event thread through the dispatcher.
 */
final class Connection implements Runnable {
    private static final long MAX_QUEUED = 64L << 20;
    private static final long READ_TIMEOUT_NANOS = TimeUnit.SECONDS.toNanos(5);
    private static final long ACTION_TIMEOUT_NANOS = TimeUnit.MILLISECONDS.toNanos(300);

    private final SocketChannel channel;
    private final Selector selector;
    private final SelectionKey key;
    private final Bridge bridge;
    private final Set<Long> ownedHandles = ConcurrentHashMap.newKeySet();
    private final ArrayDeque<ByteBuffer> queued = new ArrayDeque<>();  // guarded by this
    private long queuedBytes;  // guarded by this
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

    void send(ByteBuffer frame) {
        synchronized (this) {
            if (closed) return;
            try {
                if (queued.isEmpty()) {
                    channel.write(frame);
                    if (!frame.hasRemaining()) return;
                }
            } catch (IOException broken) {
                closed = true;
                selector.wakeup();
                return;
            }
            queued.add(frame);
            queuedBytes += frame.remaining();
            if (queuedBytes > MAX_QUEUED) {
                closed = true;
            } else {
                key.interestOps(SelectionKey.OP_READ | SelectionKey.OP_WRITE);
            }
        }
        selector.wakeup();
    }

    private void flushQueued() throws IOException {
        synchronized (this) {
            while (!queued.isEmpty()) {
                ByteBuffer head = queued.peek();
                int before = head.remaining();
                channel.write(head);
                queuedBytes -= before - head.remaining();
                if (head.hasRemaining()) return;
                queued.poll();
            }
            key.interestOps(SelectionKey.OP_READ);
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
        try {
            while (!closed) {
                selector.select();
                if (closed) break;
                // A wake-up alone selects nothing; the key's old ready set must not be acted on then.
                if (!selector.selectedKeys().remove(key)) continue;
                if (key.isValid() && key.isWritable()) flushQueued();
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
            if (length < 4 || length > Wire.MAX_FRAME) throw new IllegalArgumentException("bad frame length");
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
            } catch (BufferUnderflowException truncated) {
                throw new IllegalArgumentException("truncated request");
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
        boolean supported = magic == Wire.MAGIC && version == Wire.PROTOCOL_VERSION;
        send(new Wire.Frame(Wire.MAGIC, 0).i32(supported ? Wire.PROTOCOL_VERSION : 0)
                .str(System.getProperty("java.version")).str(Wire.AGENT_VERSION).str(System.getenv("DISPLAY"))
                .finish());
        if (!supported) throw new IllegalArgumentException("unsupported protocol");
        greeted = true;
    }

    private void handle(ByteBuffer body) {
        int id = body.getInt();
        int opcode = body.get() & 0xff;
        HandleTable handles = bridge.handles();
        switch (opcode) {
            case Wire.OP_RELEASE:
                handles.release(body.getLong());
                return;
            case Wire.OP_RELEASE_MANY: {
                int count = body.getInt();
                if (count < 0 || count > body.remaining() / 8) throw new IllegalArgumentException("bad release count");
                long[] released = new long[count];
                for (int i = 0; i < count; i++) released[i] = body.getLong();
                handles.release(released);
                return;
            }
            case Wire.OP_SAME_OBJECT: {
                HandleTable.Entry a = handles.get(body.getLong());
                HandleTable.Entry b = handles.get(body.getLong());
                if (a == null || b == null) {
                    send(Wire.failure(id));
                } else {
                    send(new Wire.Frame(id, Wire.STATUS_SUCCESS).u8(a.sameAs(b) ? 1 : 0).finish());
                }
                return;
            }
            case Wire.OP_SAME_OBJECTS: {
                int count = body.getInt();
                if (count < 0 || body.remaining() < count * 16L) {
                    send(Wire.failure(id));
                    return;
                }
                Wire.Frame frame = new Wire.Frame(id, Wire.STATUS_SUCCESS).i32(count);
                for (int i = 0; i < count; i++) {
                    HandleTable.Entry a = handles.get(body.getLong());
                    HandleTable.Entry b = handles.get(body.getLong());
                    frame.u8(a != null && b != null && a.sameAs(b) ? 1 : 0);
                }
                send(frame.finish());
                return;
            }
            case Wire.OP_VERSION:
                send(new Wire.Frame(id, Wire.STATUS_SUCCESS).str(System.getProperty("java.version"))
                        .str(Wire.AGENT_VERSION).str(Wire.AGENT_VERSION).finish());
                return;
            case Wire.OP_SUBSCRIBE:
                eventMask = body.getInt();
                send(Wire.success(id));
                return;
            case Wire.OP_LIVE_COUNT:
                send(new Wire.Frame(id, Wire.STATUS_SUCCESS).i64(handles.liveCount()).finish());
                return;
            case Wire.OP_LISTENER_COUNT:
                send(new Wire.Frame(id, Wire.STATUS_SUCCESS).i64(bridge.listeners().count()).finish());
                return;
            case Wire.OP_LIST_WINDOWS:
                if (!bridge.awtInUse()) {
                    send(new Wire.Frame(id, Wire.STATUS_SUCCESS).i32(0).finish());
                    return;
                }
                submit(id, opcode, 0, 0, 0, 0, null);
                return;
            case Wire.OP_IS_WINDOW:
            case Wire.OP_WINDOW_TITLE:
            case Wire.OP_WINDOW_ROOT: {
                int window = body.getInt();
                if (!bridge.awtInUse()) {
                    send(opcode == Wire.OP_IS_WINDOW ? new Wire.Frame(id, Wire.STATUS_SUCCESS).u8(0).finish()
                            : Wire.failure(id));
                    return;
                }
                submit(id, opcode, 0, 0, window, 0, null);
                return;
            }
            case Wire.OP_WINDOW_OF_CONTEXT:
            case Wire.OP_CONTEXT_INFO:
            case Wire.OP_ACTIONS:
            case Wire.OP_PARENT:
                submit(id, opcode, body.getLong(), 0, 0, 0, null);
                return;
            case Wire.OP_CHILD: {
                long handle = body.getLong();
                submit(id, opcode, handle, 0, body.getInt(), 0, null);
                return;
            }
            case Wire.OP_SUBTREE: {
                long handle = body.getLong();
                int[] limits = {body.getInt(), body.getInt(), body.getInt(), body.getInt()};
                bridge.dispatcher().submit(new Request(this, id, opcode, handle, 0, 0, 0, null, READ_TIMEOUT_NANOS,
                        limits));
                return;
            }
            case Wire.OP_SUBTREES: {
                int maxChildren = body.getInt(), maxNodes = body.getInt(), count = body.getInt();
                if (count < 0 || count > body.remaining() / 12) throw new IllegalArgumentException("bad root count");
                long[] roots = new long[count];
                int[] counts = new int[count];
                for (int i = 0; i < count; i++) {
                    roots[i] = body.getLong();
                    counts[i] = body.getInt();
                }
                bridge.dispatcher().submit(new Request(this, id, opcode, 0, 0, 0, 0, null, READ_TIMEOUT_NANOS,
                        new AccessOperations.SubtreesArguments(roots, counts, maxChildren, maxNodes)));
                return;
            }
            case Wire.OP_FOCUS_OWNER: {
                int window = body.getInt();
                if (!bridge.awtInUse()) {
                    send(Wire.failure(id));
                    return;
                }
                submit(id, opcode, 0, 0, window, 0, null);
                return;
            }
            case Wire.OP_CONTEXT_AT:
            case Wire.OP_TEXT_INFO:
            case Wire.OP_TEXT_RANGE: {
                long handle = body.getLong();
                int first = body.getInt();
                submit(id, opcode, handle, 0, first, body.getInt(), null);
                return;
            }
            case Wire.OP_DO_ACTIONS: {
                long handle = body.getLong();
                int count = body.getInt();
                if (count < 0 || count > 256) throw new IllegalArgumentException("bad action count");
                String[] names = new String[count];
                for (int i = 0; i < count; i++) {
                    names[i] = Wire.readString(body);
                    if (names[i] == null) names[i] = "";
                }
                submit(id, opcode, handle, 0, 0, 0, names);
                return;
            }
            default:
                if (!ControlOperations.submit(this, id, opcode, body, READ_TIMEOUT_NANOS, ACTION_TIMEOUT_NANOS,
                        bridge.dispatcher())) {
                    send(Wire.failure(id));
                }
        }
    }

    private void submit(int id, int opcode, long handle, long other, int first, int second, String[] names) {
        long timeout = opcode == Wire.OP_DO_ACTIONS ? ACTION_TIMEOUT_NANOS : READ_TIMEOUT_NANOS;
        bridge.dispatcher().submit(new Request(this, id, opcode, handle, other, first, second, names, timeout));
    }
}
