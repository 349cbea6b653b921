package corvane.bridge;

import java.io.IOException;
import java.lang.instrument.Instrumentation;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Entry point of the Linux access bridge agent, enabled for every Java
 * application with JAVA_TOOL_OPTIONS=-javaagent:corvane-bridge-agent.jar (or
 * attached later through agentmain).
 *
 * The application must not notice it: premain only starts one daemon thread,
 * which sets up the socket directory and listens on SOCKET_DIR/PID; all further
 * threads are daemons too; nothing is printed unless the set-up fails (one
 * line on standard error, with the reason).
 *
 * The manifest puts the agent's classes on the boot class path, so that an
 * application's security manager does not deny the agent its socket, threads
 * or reads (see listenPrivileged and the privileged blocks of the connection
 * and event code).
 */
public final class Agent {
    private static boolean started;

    private Agent() {}

    public static void premain(String arguments, Instrumentation instrumentation) {
        start(instrumentation);
    }

    public static void agentmain(String arguments, Instrumentation instrumentation) {
        start(instrumentation);
    }

    private static synchronized void start(Instrumentation instrumentation) {
        if (started) return;
        started = true;
        try {
            Thread thread = new Thread(() -> listenPrivileged(instrumentation), "corvane-bridge-listener");
            thread.setDaemon(true);
            thread.start();
        } catch (Throwable refused) {
            complain("cannot start: " + refused);
        }
    }

    static void complain(String message) {
        System.err.println("corvane-bridge: " + message);
    }

    /**
     * The application may run under a security manager whose policy grants it
     * little (the agent's classes are on the boot class path, so they hold every
     * permission): the agent's work runs in a privileged block so that only its
     * own permissions count. Whatever still stops it is said once.
     */
    @SuppressWarnings("removal")
    private static void listenPrivileged(Instrumentation instrumentation) {
        try {
            java.security.AccessController.doPrivileged((java.security.PrivilegedAction<Void>) () -> {
                listen(instrumentation);
                return null;
            });
        } catch (Throwable failure) {
            complain("cannot start: " + failure);
        }
    }

    private static void listen(Instrumentation instrumentation) {
        Path socket = null;
        try {
            int uid = SocketDirectory.effectiveUid();
            Path directory = SocketDirectory.resolve(uid);
            String unfit = SocketDirectory.prepare(directory, uid);
            if (unfit != null) {
                complain("refusing the socket directory: " + unfit);
                return;
            }
            socket = directory.resolve(Long.toString(ProcessHandle.current().pid()));
            // A socket left by an earlier process with our pid is stale by definition.
            Files.deleteIfExists(socket);
            ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
            server.bind(UnixDomainSocketAddress.of(socket));
            Files.setPosixFilePermissions(socket, PosixFilePermissions.fromString("rw-------"));
            final Path bound = socket;
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                try {
                    Files.deleteIfExists(bound);
                } catch (IOException ignored) {
                    // The next agent with this pid removes it.
                }
            }, "corvane-bridge-cleanup"));
            new Bridge(instrumentation).serve(server, socket);
        } catch (IOException | RuntimeException e) {
            complain("cannot start: cannot listen" + (socket == null ? "" : " on " + socket) + ": " + e);
        }
    }
}
