package corvane.bridge;

import java.io.IOException;
import java.lang.instrument.Instrumentation;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.UserPrincipal;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import jdk.net.ExtendedSocketOptions;
import jdk.net.UnixDomainPrincipal;

/**
 * The agent's running state: the listening socket, the live connections, the
 * handle table, the event forwarder and the event-thread dispatcher. Accepts on
 * its own daemon thread; every accepted peer must run as the user that owns the
 * socket, otherwise it is dropped before it can send a byte we would read.
 */
final class Bridge implements EventForwarder.ConnectionSet {
    private final Instrumentation instrumentation;
    private final HandleTable handles = new HandleTable();
    private final Set<Connection> connections = ConcurrentHashMap.newKeySet();
    private final EventForwarder events = new EventForwarder(handles, this::all);
    private final Listeners listeners = new Listeners(events);
    private final InputForwarder input = new InputForwarder(handles, this::all);
    private volatile EventThreadDispatcher dispatcher;
    private volatile boolean awtSeen;

    Bridge(Instrumentation instrumentation) {
        this.instrumentation = instrumentation;
        Identity.use(instrumentation);
        handles.listenWith(listeners);
    }

    HandleTable handles() {
        return handles;
    }

    Listeners listeners() {
        return listeners;
    }

    @Override
    public Iterable<Connection> all() {
        return connections;
    }

    void forget(Connection connection) {
        connections.remove(connection);
        subscriptionsChanged();
    }

    /** A connection's subscription changed, or it went: the input listener follows. */
    void subscriptionsChanged() {
        input.update(awtInUse());
    }

    EventThreadDispatcher dispatcher() {
        EventThreadDispatcher existing = dispatcher;
        if (existing != null) return existing;
        synchronized (this) {
            if (dispatcher == null) dispatcher = new EventThreadDispatcher(new AccessOperations(handles, instrumentation));
            return dispatcher;
        }
    }

    /**
     * Whether the application has loaded AWT. Until it has, window requests are
     * answered without touching AWT, so that a JVM without a user interface
     * never starts a toolkit or an event thread because somebody listed windows.
     */
    boolean awtInUse() {
        if (awtSeen) return true;
        if (instrumentation == null) return awtSeen = true;
        for (Class<?> loaded : instrumentation.getInitiatedClasses(null)) {
            if (loaded.getName().equals("java.awt.Toolkit")) return awtSeen = true;
        }
        return false;
    }

    void serve(ServerSocketChannel server, Path socket) {
        UserPrincipal owner;
        try {
            owner = Files.getOwner(socket);
        } catch (IOException e) {
            Agent.complain("cannot read the owner of " + socket + ": " + e.getMessage());
            return;
        }
        while (true) {
            SocketChannel channel;
            try {
                channel = server.accept();
            } catch (IOException e) {
                Agent.complain("accept failed, bridge stopped: " + e.getMessage());
                return;
            }
            try {
                UnixDomainPrincipal peer = channel.getOption(ExtendedSocketOptions.SO_PEERCRED);
                if (peer == null || !owner.equals(peer.user())) {
                    channel.close();
                    continue;
                }
                Connection connection = new Connection(channel, this);
                connections.add(connection);
                Thread thread = new Thread(connection, "corvane-bridge-connection");
                thread.setDaemon(true);
                thread.start();
            } catch (IOException | RuntimeException e) {
                try {
                    channel.close();
                } catch (IOException ignored) {
                    // Already broken.
                }
            }
        }
    }
}
