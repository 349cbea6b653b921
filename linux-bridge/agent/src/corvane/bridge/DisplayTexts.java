package corvane.bridge;

import java.util.Locale;
import java.util.concurrent.ConcurrentHashMap;
import javax.accessibility.AccessibleBundle;
import javax.accessibility.AccessibleRole;
import javax.accessibility.AccessibleState;

/**
 * The display texts of the JDK's own roles and states, remembered per
 * locale. AccessibleBundle.toDisplayString loads its resource bundle afresh
 * and copies it into a new table on every call (its check whether the bundle
 * is loaded looks among the values, not the keys), which made these texts
 * the larger part of reading a node's information and most of its garbage.
 * Only instances of AccessibleRole and AccessibleState themselves are
 * remembered: their texts depend on the key and the locale alone, and there
 * is a fixed set of them. A subclass (an application's own role) is asked
 * every time, as it may answer as it likes. Thread-safe.
 */
final class DisplayTexts {
    private DisplayTexts() {}

    /** The texts of one locale. */
    private static final class ForLocale {
        final Locale locale;
        final ConcurrentHashMap<AccessibleBundle, String> texts = new ConcurrentHashMap<>();

        ForLocale(Locale locale) {
            this.locale = locale;
        }
    }

    private static final ForLocale US = new ForLocale(Locale.US);
    /** The texts of the default locale as last seen; replaced when the default changes. */
    private static volatile ForLocale byDefault = new ForLocale(Locale.getDefault());

    /** key.toDisplayString(), the text in the default locale. */
    static String of(AccessibleBundle key) {
        Locale locale = Locale.getDefault();
        ForLocale current = byDefault;
        if (!current.locale.equals(locale)) {
            current = new ForLocale(locale);
            byDefault = current;
        }
        return of(key, current);
    }

    /** key.toDisplayString(Locale.US). */
    static String ofUs(AccessibleBundle key) {
        return of(key, US);
    }

    private static String of(AccessibleBundle key, ForLocale texts) {
        Class<?> kind = key.getClass();
        if (kind != AccessibleRole.class && kind != AccessibleState.class) return key.toDisplayString(texts.locale);
        String text = texts.texts.get(key);
        if (text == null) {
            text = key.toDisplayString(texts.locale);
            if (text != null) texts.texts.put(key, text);
        }
        return text;
    }
}
