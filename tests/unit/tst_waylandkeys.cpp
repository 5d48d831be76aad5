// Key watching in a Wayland session: the keyboards read from their input devices (recorded
// event streams fed through pipes and FIFOs, the way a device file delivers them), the
// desktop's own key bindings, and the choice between the ways with what it tells the user.
#include "FakeClipboardPaster.h"
#include "MemoryLogSink.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/session/BoundKeys.h"
#include "platform/linux/evdev/EvdevKeyClasses.h"
#include "platform/linux/evdev/EvdevKeyboardReader.h"
#include "platform/linux/evdev/InputDeviceKeyboards.h"
#include "platform/linux/session/SessionChoices.h"
#include "platform/linux/session/WaylandModifierKeySource.h"
#include "services/keyboard/KeyboardService.h"

#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillora;

namespace {

// One recorded event.
struct Ev {
    quint16 type;
    quint16 code;
    qint32 value;
};

// Each helper builds one key record with the evdev value convention: 1 for a press, 0 for a
// release, 2 for an autorepeat of a key already down.
Ev down(int code) { return {EV_KEY, quint16(code), 1}; }
Ev up(int code) { return {EV_KEY, quint16(code), 0}; }
Ev repeat(int code) { return {EV_KEY, quint16(code), 2}; }
// A SYN_REPORT closes a frame, and only then do its key records count. SYN_DROPPED marks a point
// where the kernel lost events, so the held keys have to be asked of the device again.
constexpr Ev report{EV_SYN, SYN_REPORT, 0};
constexpr Ev dropped{EV_SYN, SYN_DROPPED, 0};

// Lays the events end to end as `input_event` structs, in host layout, the way a device file hands
// them out. Each struct is zeroed first, so the timestamp stays zero. Where `input_event` is 24
// bytes, as on 64-bit Linux, two events make 48 bytes.
QByteArray record(const QList<Ev> &events)
{
    QByteArray bytes;
    for (const Ev &e : events) {
        input_event event{};
        event.type = e.type;
        event.code = e.code;
        event.value = e.value;
        bytes.append(reinterpret_cast<const char *>(&event), sizeof(event));
    }
    return bytes;
}

// Uses a single `write` call, so a short write or a failure (-1) both give false. Nothing is
// retried.
bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// Sorts the codes so that two sets compare as strings regardless of hash order. For example, {42,
// 29} gives "29,42", and an empty set gives "-", the mark the tests use for "nothing held".
QString codes(const QSet<int> &held)
{
    QList<int> sorted(held.cbegin(), held.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    for (int code : sorted)
        names << QString::number(code);
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

// The follow predicate most tests give the readers: left Control, right Control, left Shift, left
// Alt and left Super. Any other code, such as KEY_A or KEY_B, is dropped from the held set.
bool modifierOrFn(int code)
{
    return code == KEY_LEFTCTRL || code == KEY_RIGHTCTRL || code == KEY_LEFTSHIFT || code == KEY_LEFTALT
           || code == KEY_LEFTMETA;
}

// One step of a typed script. `keyboard` names a FIFO in the `DeviceFolder`, and `callsAfter` is
// the running total of service calls to wait for once the step's events are read, not the count
// added by this step.
struct Step {
    QString keyboard;
    QList<Ev> events;
    int callsAfter;
};

// A folder standing in for /dev/input: each keyboard a FIFO the test writes recorded events
// into, every file taken for a keyboard except those named "event-mouse*".
struct DeviceFolder {
    // `dir` is removed with its FIFOs when the folder is destroyed. `writers` maps each plugged
    // keyboard's name to the test's open end of its FIFO.
    QTemporaryDir dir;
    QHash<QString, int> writers;

    // Closes every writer end, including those of keyboards already unplugged, because `unplug`
    // only removes the folder entry.
    ~DeviceFolder()
    {
        for (int fd : std::as_const(writers))
            ::close(fd);
    }

    // Stands in for the real device probe. `isKeyboard` finds the opened file's path through its
    // /proc/self/fd link and judges it by file name alone. `keysDown` answers with an empty
    // optional, the way a device that cannot tell its keys answers.
    static InputDeviceKeyboards::DeviceProbe probe()
    {
        InputDeviceKeyboards::DeviceProbe probe;
        probe.isKeyboard = [](int fd) {
            const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + QString::number(fd));
            return !QFileInfo(path).fileName().startsWith(QLatin1String("event-mouse"));
        };
        probe.keysDown = [](int) { return std::optional<QSet<int>>(); };
        return probe;
    }

    // Plugs a keyboard in; the program opens it once the folder tells of it.
    bool plug(const QString &name)
    {
        // `mkfifo` fails when the name already exists, so plugging the same name twice gives
        // false.
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (::mkfifo(path.constData(), 0600) != 0)
            return false;
        // Read and write: opening never waits for the other end.
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The writer end is kept open for as long as the folder lives, so a reader of this FIFO
        // has a writer on the other side throughout.
        writers.insert(name, fd);
        return true;
    }

    // Sends the whole recording in one write, so a keyboard sees all of a step's frames at once.
    bool type(const QString &name, const QList<Ev> &events) { return writeAll(writers.value(name), record(events)); }

    // Only the directory entry goes away. The program learns of the unplugging from the folder,
    // not from an end of data on the FIFO.
    bool unplug(const QString &name) { return QFile::remove(dir.filePath(name)); }
};

// The smallest environment that reads as a Wayland session. XDG_CURRENT_DESKTOP is left out for an
// empty name, which is how the "unnamed desktop" row gets no desktop at all. The display name
// "wayland-1" is the socket name the compositor test listens on.
QProcessEnvironment session(const QString &desktop)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    if (!desktop.isEmpty())
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    return environment;
}

// A key source's options over `folder`'s keyboards in a Wayland session of `desktop`.
WaylandModifierKeySource::Options optionsOver(const DeviceFolder &folder, const QString &desktop)
{
    // Only the input folder, the probe and the environment are set here. The program path, the
    // portal bus and the rest keep their defaults unless a test overrides them.
    WaylandModifierKeySource::Options options;
    options.inputFolder = folder.dir.path();
    options.deviceProbe = DeviceFolder::probe();
    options.environment = session(desktop);
    return options;
}

// The keyboard service over a Wayland key source, with its callbacks written down.
struct Watch {
    // `calls` holds each service callback in the order it fired. `log` holds each line the key
    // source logged, starting with those from its own constructor.
    QStringList calls;
    QStringList log;
    // The members are destroyed in reverse order. The service goes first, before the paster and
    // the source it was handed raw pointers to, and `log` outlives the source's logging lambda.
    std::unique_ptr<WaylandModifierKeySource> source;
    quillora::test::FakeClipboardPaster paster;
    std::unique_ptr<KeyboardService> service;

    explicit Watch(WaylandModifierKeySource::Options options)
    {
        // The source is built before the service because the service takes its pointer. The source
        // may already log here: the tests read `log` straight after construction.
        source = std::make_unique<WaylandModifierKeySource>([this](const QString &line) { log << line; },
                                                            std::move(options));
        service = std::make_unique<KeyboardService>(source.get(), &paster);
        // Formats each bool as "1" or "0", so a call reads, for example, "fnPressed(1,0)" for Fn
        // with Option down and Shift up.
        const auto b = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
        service->onFnKeyPressed = [this, b](bool option, bool shift) {
            calls << QStringLiteral("fnPressed(%1,%2)").arg(b(option), b(shift));
        };
        service->onFnKeyReleased = [this, b](bool option) { calls << QStringLiteral("fnReleased(%1)").arg(b(option)); };
        service->onShiftKeyChanged = [this, b](bool on) { calls << QStringLiteral("shift(%1)").arg(b(on)); };
        service->onOptionKeyChanged = [this, b](bool on) { calls << QStringLiteral("option(%1)").arg(b(on)); };
        service->onCommandKeyChanged = [this, b](bool on) { calls << QStringLiteral("command(%1)").arg(b(on)); };
        service->onFnCtrlPressed = [this] { calls << QStringLiteral("fnCtrl"); };
    }
};

} // namespace

// These declarations let the custom types, and lists of them, be used as QTest data columns and
// fetched with QFETCH.
Q_DECLARE_METATYPE(Ev)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::optional<QSet<int>>)

class tst_WaylandKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void readerFrames_data();
    void readerFrames();
    void readerTakesRecordsInPieces();
    void readerEndsWithItsDevice();

    void keyboardsComeAndGo();
    void keyClasses_data();
    void keyClasses();
    void inputDevicesDriveTheService_data();
    void inputDevicesDriveTheService();

    void choice_data();
    void choice();
    void advice_data();
    void advice();

    void boundKeyStates_data();
    void boundKeyStates();
    void boundKeysOutOfOrder();
    void keyBindingsDriveTheService();
    void firstBindingBeforeWatching();
    void noPortalToAsk();
    void onlyThisProgramOrTheCompositor_data();
    void onlyThisProgramOrTheCompositor();
};

// The XKB variables are cleared before any key classes are built. Without that, a machine's own
// layout could move keys such as "exclam" and change the keyClasses rows.
void tst_WaylandKeys::initTestCase()
{
    quillora::test::sharedLogSink();
    // The keymap the key classes come from: a US keyboard whatever this machine says.
    for (const char *name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT",
                             "XKB_DEFAULT_OPTIONS"})
        qunsetenv(name);
}

// Runs before every test function and before every data row. It clears the Fn key name and the
// "key bindings seen" flag, so each case starts from the defaults unless it sets them itself.
void tst_WaylandKeys::init()
{
    UserDefaults::standard().remove(FnKeySetting::settingKey());
    UserDefaults::standard().remove(WaylandModifierKeySource::keyBindingsSeenKey());
}

// `held` lists the `heldKeys()` string at each `heldKeysChanged`. A trailing "-" for the end of
// the device is added by the test function, not here.
void tst_WaylandKeys::readerFrames_data()
{
    QTest::addColumn<QList<Ev>>("events");
    // The device's own answer after a SYN_DROPPED; nothing: it cannot tell.
    QTest::addColumn<std::optional<QSet<int>>>("deviceState");
    QTest::addColumn<QStringList>("held"); // after each change told

    const std::optional<QSet<int>> none;
    // Codes used below: 29 is left Control, 42 left Shift, 56 left Alt, 97 right Control and 125
    // left Super, as in linux/input.h.
    QTest::newRow("down, up") << QList<Ev>{down(KEY_LEFTCTRL), report, up(KEY_LEFTCTRL), report} << none
                              << QStringList{"29", "-"};
    QTest::newRow("a frame counts at its report")
        << QList<Ev>{down(KEY_LEFTCTRL), down(KEY_LEFTSHIFT), report, up(KEY_LEFTSHIFT), report} << none
        << QStringList{"29,42", "29"};
    // Without a report, the Control press never counts. Nothing is held at the end either, so no
    // change is told at all.
    QTest::newRow("a frame not reported yet changes nothing") << QList<Ev>{down(KEY_LEFTCTRL)} << none << QStringList{};
    QTest::newRow("autorepeat changes nothing")
        << QList<Ev>{down(KEY_RIGHTCTRL), report, repeat(KEY_RIGHTCTRL), report, repeat(KEY_RIGHTCTRL), report,
                     up(KEY_RIGHTCTRL), report}
        << none << QStringList{"97", "-"};
    // KEY_A is not followed, so only Alt's press is told. Its end-of-device release is added by
    // the test, which makes the full list "56", "-".
    QTest::newRow("ordinary keys are not followed")
        << QList<Ev>{down(KEY_A), report, down(KEY_LEFTALT), report, up(KEY_A), report} << none << QStringList{"56"};
    QTest::newRow("a second press of a held key changes nothing")
        << QList<Ev>{down(KEY_LEFTCTRL), report, down(KEY_LEFTCTRL), report, up(KEY_LEFTCTRL), report} << none
        << QStringList{"29", "-"};
    // The release of Control was lost with the dropped events: the device says what is down.
    // The rest of the frame after the drop is incomplete too: the device's answer counts.
    QTest::newRow("dropped events: the device's keys count")
        << QList<Ev>{down(KEY_LEFTCTRL), report, dropped, down(KEY_LEFTMETA), report}
        << std::optional<QSet<int>>(QSet<int>{KEY_LEFTSHIFT, KEY_A}) << QStringList{"29", "42"};
    // Here the first report after the drop reads the device's empty set, and since nothing was
    // held, no change is told. The next frame's Super then counts on its own as "125".
    QTest::newRow("dropped events, the frame after them counts")
        << QList<Ev>{dropped, down(KEY_LEFTCTRL), report, down(KEY_LEFTMETA), report}
        << std::optional<QSet<int>>(QSet<int>{}) << QStringList{"125"};
    // With no answer from the device, the report after the drop lets right Control go and tells
    // "-". The list already ends in "-", so the test adds nothing.
    QTest::newRow("dropped events, a device that cannot tell has its keys up")
        << QList<Ev>{down(KEY_RIGHTCTRL), report, dropped, report} << none << QStringList{"97", "-"};
}

void tst_WaylandKeys::readerFrames()
{
    QFETCH(QList<Ev>, events);
    QFETCH(std::optional<QSet<int>>, deviceState);
    QFETCH(QStringList, held);

    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    // The reader asks for the device state once when it starts and again after a drop.
    // `std::exchange` makes only the first call answer "nothing down", and later calls give the
    // row's `deviceState`.
    bool atStart = true;
    EvdevKeyboardReader reader(
        ends[0],
        [&]() -> std::optional<QSet<int>> {
            // Nothing is down when reading starts.
            if (std::exchange(atStart, false))
                return QSet<int>{};
            return deviceState;
        },
        [](int code) { return modifierOrFn(code) || code == KEY_RIGHTCTRL || code == KEY_LEFTMETA; });
    QStringList seen;
    // Using the reader as context ties the connection to its lifetime. Each change appends a
    // snapshot of the held keys as a sorted string.
    connect(&reader, &EvdevKeyboardReader::heldKeysChanged, &reader, [&] { seen << codes(reader.heldKeys()); });
    // The writer's end comes after every record: the reader has read them all when it ends.
    QVERIFY(writeAll(ends[1], record(events)));
    ::close(ends[1]);
    // QTRY_VERIFY runs the event loop, which is what lets the reader's notifier fire and read the
    // pipe, until it ends or the wait times out.
    QTRY_VERIFY(reader.hasEnded());
    // Reaching the end of the device releases every held key, which tells one more "-". That "-"
    // is left out when the keys were already up or no change was ever told.
    if (!held.isEmpty() && held.last() != QLatin1String("-"))
        held << QStringLiteral("-"); // the device's end lets go of its keys
    QCOMPARE(seen, held);
}

// A pipe may hand a record over in pieces; a record counts once it is whole.
void tst_WaylandKeys::readerTakesRecordsInPieces()
{
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    // This reader gets an empty state function and only the `modifierOrFn` filter, so just the
    // bytes fed in below can change its held keys.
    EvdevKeyboardReader reader(ends[0], {}, modifierOrFn);
    QSignalSpy changes(&reader, &EvdevKeyboardReader::heldKeysChanged);
    const QByteArray bytes = record({down(KEY_LEFTSHIFT), report});
    // With 24-byte records, the pieces are bytes 0–10, 10–30 and 30–48. After the second piece,
    // the Shift press is whole, but its report is only 6 bytes in, so the frame has not closed.
    QVERIFY(writeAll(ends[1], bytes.left(10)));
    // The waits let the event loop run, so the reader really takes each partial piece before the
    // next arrives.
    QTest::qWait(100);
    QVERIFY(writeAll(ends[1], bytes.mid(10, 20)));
    QTest::qWait(100);
    QCOMPARE(changes.count(), 0);
    QVERIFY(writeAll(ends[1], bytes.mid(30)));
    // The third piece completes the report, and the frame's one change is told.
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(codes(reader.heldKeys()), QStringLiteral("42"));
    ::close(ends[1]);
}

void tst_WaylandKeys::readerEndsWithItsDevice()
{
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    // Keys down at the start count without a change told.
    EvdevKeyboardReader reader(ends[0], [] { return std::optional<QSet<int>>(QSet<int>{KEY_LEFTCTRL, KEY_B}); },
                               modifierOrFn);
    QCOMPARE(codes(reader.heldKeys()), QStringLiteral("29"));
    QSignalSpy changes(&reader, &EvdevKeyboardReader::heldKeysChanged);
    QSignalSpy ended(&reader, &EvdevKeyboardReader::ended);
    ::close(ends[1]);
    // Closing the only writer gives the reader end of data. It then releases Control, telling
    // exactly one change, and ends once.
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(changes.count(), 1);
    QVERIFY(reader.heldKeys().isEmpty());
}

// Every keyboard, those plugged in later too; a key held on two keyboards stays down until
// both let go; an unplugged keyboard's keys go up; devices that are no keyboards are left.
void tst_WaylandKeys::keyboardsComeAndGo()
{
    DeviceFolder folder;
    QVERIFY(folder.plug(QStringLiteral("event0")));
    QVERIFY(folder.plug(QStringLiteral("event-mouse3")));
    // "event-mouse3" fails the probe, so only "event0" counts as a keyboard at start.
    InputDeviceKeyboards keyboards(folder.dir.path(), modifierOrFn, DeviceFolder::probe());
    QSignalSpy changes(&keyboards, &InputDeviceKeyboards::heldKeysChanged);
    QVERIFY(keyboards.start());
    QCOMPARE(keyboards.keyboardCount(), 1);

    QVERIFY(folder.plug(QStringLiteral("event7")));
    // "event7" is plugged after `start`, and it is picked up from the folder without a restart.
    QTRY_COMPARE(keyboards.keyboardCount(), 2);

    QVERIFY(folder.type(QStringLiteral("event0"), {down(KEY_LEFTSHIFT), report}));
    QTRY_COMPARE(codes(keyboards.heldKeys()), QStringLiteral("42"));
    QVERIFY(folder.type(QStringLiteral("event7"), {down(KEY_LEFTSHIFT), report, down(KEY_LEFTCTRL), report}));
    QTRY_COMPARE(codes(keyboards.heldKeys()), QStringLiteral("29,42"));
    // Trace: event0's Shift and event7's Shift and Control give "29,42". Event0 then lets Shift go
    // while event7 still holds it, and event7 releases Control, leaving "42".
    QVERIFY(folder.type(QStringLiteral("event0"), {up(KEY_LEFTSHIFT), report}));
    QVERIFY(folder.type(QStringLiteral("event7"), {up(KEY_LEFTCTRL), report}));
    QTRY_COMPARE(codes(keyboards.heldKeys()), QStringLiteral("42"));
    // The mouse's keys are never read.
    QVERIFY(folder.type(QStringLiteral("event-mouse3"), {down(KEY_LEFTMETA), report}));

    // Unplugged while Shift is down on it.
    changes.clear();
    // Event7 still holds Shift. Its removal must drop the keyboard and release its keys.
    QVERIFY(folder.unplug(QStringLiteral("event7")));
    QTRY_COMPARE(keyboards.keyboardCount(), 1);
    QTRY_COMPARE(codes(keyboards.heldKeys()), QStringLiteral("-"));
    // Only "at least one" change is asserted, because how many signals the unplugging sends is not
    // pinned down.
    QVERIFY(changes.count() >= 1);

    keyboards.stop();
    // `stop` lets go of every keyboard, so the count falls to zero.
    QCOMPARE(keyboards.keyboardCount(), 0);
    QVERIFY(!keyboards.isRunning());
}

void tst_WaylandKeys::keyClasses_data()
{
    // An invalid QVariant means the Fn key name is not written to the settings, so the default,
    // right Control, applies.
    QTest::addColumn<QVariant>("fnKeySym"); // invalid: not set
    QTest::addColumn<int>("fnCode");
    QTest::addColumn<quint64>("leftControl");
    QTest::addColumn<quint64>("rightAlt");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("default: right Control") << QVariant() << KEY_RIGHTCTRL << quint64(ModifierFlag::Control)
                                            << quint64(ModifierFlag::Option) << QStringList{};
    QTest::newRow("Super_R") << QVariant(QStringLiteral("Super_R")) << KEY_RIGHTMETA
                             << quint64(ModifierFlag::Control) << quint64(ModifierFlag::Option) << QStringList{};
    // A named Fn key wins over its usual class: left Control then reports the Function flag
    // instead of Control.
    QTest::newRow("Control_L: left Control is Fn") << QVariant(QStringLiteral("Control_L")) << KEY_LEFTCTRL
                                                   << quint64(ModifierFlag::Function)
                                                   << quint64(ModifierFlag::Option) << QStringList{};
    QTest::newRow("Caps_Lock") << QVariant(QStringLiteral("Caps_Lock")) << KEY_CAPSLOCK << quint64(ModifierFlag::Control)
                         << quint64(ModifierFlag::Option) << QStringList{};
    // An unknown name, and "exclam" (a symbol a US keymap gives only with Shift), both fall back
    // to Control_R, each with the warning shown.
    QTest::newRow("unknown name") << QVariant(QStringLiteral("NoSuchKey")) << KEY_RIGHTCTRL
                                  << quint64(ModifierFlag::Control) << quint64(ModifierFlag::Option)
                                  << QStringList{"⚠️ Unknown Fn key 'NoSuchKey', using Control_R"};
    QTest::newRow("not on the keyboard unshifted")
        << QVariant(QStringLiteral("exclam")) << KEY_RIGHTCTRL << quint64(ModifierFlag::Control)
        << quint64(ModifierFlag::Option) << QStringList{"⚠️ Fn key 'exclam' is not on the keyboard, using Control_R"};
}

// The X11 path's rules over evdev codes: the named key is Fn and wins over its class.
void tst_WaylandKeys::keyClasses()
{
    QFETCH(QVariant, fnKeySym);
    QFETCH(int, fnCode);
    QFETCH(quint64, leftControl);
    QFETCH(quint64, rightAlt);
    QFETCH(QStringList, warnings);
    // The setting is written only when the row names a key. `init` has already cleared it, so
    // other rows see the default.
    if (fnKeySym.isValid())
        UserDefaults::standard().setValue(FnKeySetting::settingKey(), fnKeySym.toString());
    QStringList warned;
    FnKeySetting setting([&warned](const QString &line) { warned << line; });
    const EvdevKeyClasses classes(setting);
    QCOMPARE(classes.fnCode(), fnCode);
    QCOMPARE(classes.flagOf(fnCode), quint64(ModifierFlag::Function));
    QCOMPARE(classes.flagOf(KEY_LEFTCTRL), leftControl);
    QCOMPARE(classes.flagOf(KEY_RIGHTALT), rightAlt);
    QCOMPARE(classes.flagOf(KEY_LEFTSHIFT), quint64(ModifierFlag::Shift));
    QCOMPARE(classes.flagOf(KEY_LEFTMETA), quint64(ModifierFlag::Command));
    QCOMPARE(classes.flagOf(KEY_A), quint64(0));
    QVERIFY(!classes.isFollowed(KEY_A));
    QCOMPARE(warned, warnings);
    // Read again, an unusable value is not warned about twice.
    const EvdevKeyClasses again(setting);
    QCOMPARE(warned, warnings);
}

void tst_WaylandKeys::inputDevicesDriveTheService_data()
{
    // Each step: a keyboard, what it types, and how many calls there are once it is read (the
    // keyboards are read each on its own, so each step waits for the one before).
    QTest::addColumn<QList<Step>>("typed");
    QTest::addColumn<QStringList>("expected");
    using Typed = QList<Step>;
    const QString k0 = QStringLiteral("event0");
    const QString k1 = QStringLiteral("event1");
    QTest::newRow("Fn alone") << Typed{{k0, {down(KEY_RIGHTCTRL), report, repeat(KEY_RIGHTCTRL), report,
                                             up(KEY_RIGHTCTRL), report}, 2}}
                              << QStringList{"fnPressed(0,0)", "fnReleased(0)"};
    QTest::newRow("Alt, then Fn") << Typed{{k0, {down(KEY_LEFTALT), report, down(KEY_RIGHTCTRL), report}, 2}}
                                  << QStringList{"option(1)", "fnPressed(1,0)"};
    // Left Control on its own tells nothing, because Control has no callback here. Fn pressed
    // while it is down gives only "fnCtrl", not a "fnPressed".
    QTest::newRow("left Control, then Fn")
        << Typed{{k0, {down(KEY_LEFTCTRL), report, down(KEY_RIGHTCTRL), report}, 1}} << QStringList{"fnCtrl"};
    QTest::newRow("Fn held, Super toggles")
        << Typed{{k0, {down(KEY_RIGHTCTRL), report, down(KEY_LEFTMETA), report, up(KEY_LEFTMETA), report}, 3}}
        << QStringList{"fnPressed(0,0)", "command(1)", "command(0)"};
    // Fn held on one keyboard while Shift comes from the other.
    QTest::newRow("two keyboards") << Typed{{k0, {down(KEY_RIGHTCTRL), report}, 1},
                                            {k1, {down(KEY_LEFTSHIFT), report}, 2},
                                            {k0, {up(KEY_RIGHTCTRL), report}, 3}}
                                   << QStringList{"fnPressed(0,0)", "shift(1)", "fnReleased(0)"};
    // Fn stays down while either keyboard holds it (Super, typed after it, shows that the
    // second keyboard's Fn was read).
    QTest::newRow("Fn held on both keyboards")
        << Typed{{k0, {down(KEY_RIGHTCTRL), report}, 1},
                 {k1, {down(KEY_RIGHTCTRL), report, down(KEY_LEFTMETA), report, up(KEY_LEFTMETA), report}, 3},
                 {k0, {up(KEY_RIGHTCTRL), report, down(KEY_LEFTMETA), report}, 4},
                 {k1, {up(KEY_RIGHTCTRL), report}, 5}}
        << QStringList{"fnPressed(0,0)", "command(1)", "command(0)", "command(1)", "fnReleased(0)"};
}

// From the device files to the keyboard service's callbacks, through the way chosen.
void tst_WaylandKeys::inputDevicesDriveTheService()
{
    QFETCH(QList<Step>, typed);
    QFETCH(QStringList, expected);
    DeviceFolder folder;
    QVERIFY(folder.plug(QStringLiteral("event0")));
    QVERIFY(folder.plug(QStringLiteral("event1")));
    // Both FIFOs pass the probe, so the input-device way is chosen even on GNOME, ahead of any
    // portal.
    WaylandModifierKeySource::Options options = optionsOver(folder, QStringLiteral("GNOME"));
    Watch watch(options);

    QVERIFY(watch.service->isAccessibilityTrusted());
    QCOMPARE(watch.service->keyWatchingMethod(), QStringLiteral("input devices (2 keyboards, read only)"));
    QCOMPARE(watch.service->untrustedReason(), QString());
    QCOMPARE(watch.service->keyAccessAdvice(), QString());
    // The source logs its way once, while it is constructed.
    QCOMPARE(watch.log, QStringList{"⌨️ Keys: input devices (2 keyboards, read only)"});
    watch.service->startMonitoring();
    QVERIFY(watch.service->isMonitoring());
    for (const Step &step : typed) {
        QVERIFY(folder.type(step.keyboard, step.events));
        // Each step waits until the running count of calls reaches the step's `callsAfter`.
        QTRY_COMPARE(watch.calls.size(), step.callsAfter);
    }
    QCOMPARE(watch.calls, expected);
    // A binding's key is not taken beside the keyboards.
    QVERIFY(!watch.service->takeBoundKey(QStringLiteral("press"), 1, ::getpid()).isEmpty());
    QTest::qWait(50);
    QCOMPARE(watch.calls, expected);
}

void tst_WaylandKeys::choice_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<int>("keyboards");
    QTest::addColumn<int>("portal"); // PortalShortcuts
    QTest::addColumn<bool>("bindingsSeen");
    QTest::addColumn<int>("way"); // KeyWatching
    QTest::addColumn<bool>("works");
    QTest::addColumn<QString>("description");

    // The enums are held as ints because the data columns are declared as `int`, and they are cast
    // back in `choice`.
    const int unknown = int(PortalShortcuts::Unknown);
    const int absent = int(PortalShortcuts::Absent);
    const int offered = int(PortalShortcuts::Offered);
    const int bound = int(PortalShortcuts::Bound);
    const int refused = int(PortalShortcuts::Refused);
    const int devices = int(KeyWatching::InputDevices);
    const int portal = int(KeyWatching::GlobalShortcuts);
    const int bindings = int(KeyWatching::KeyBindings);
    // Without Wayland, XInput 2 is chosen whatever the keyboards, portal or bindings say.
    QTest::newRow("X11") << false << "GNOME" << 1 << bound << true << int(KeyWatching::XInput) << true
                         << "X11 (XInput 2)";
    QTest::newRow("readable keyboard first") << true << "GNOME" << 1 << bound << true << devices << true
                                             << "input devices (1 keyboard, read only)";
    // With the portal's shortcuts bound, this way works, but the description notes that key chords
    // are not available during a recording.
    QTest::newRow("GNOME, shortcuts bound")
        << true << "GNOME" << 0 << bound << false << portal << true
        << "desktop shortcuts \"Dictate\" and \"Translate text\" (GlobalShortcuts portal); no key chords during a "
           "recording";
    QTest::newRow("KDE, shortcuts not accepted yet")
        << true << "KDE" << 0 << offered << true << portal << false
        << "desktop shortcuts (GlobalShortcuts portal), not accepted yet";
    QTest::newRow("GNOME, portal not answered yet") << true << "GNOME" << 0 << unknown << false << portal << false
                                                    << "desktop shortcuts (GlobalShortcuts portal), asking the desktop";
    QTest::newRow("GNOME without the portal") << true << "GNOME" << 0 << absent << false << bindings << false
                                              << "key bindings of GNOME (quillora --dictation-key), none received yet";
    QTest::newRow("shortcuts turned down, bindings seen") << true << "KDE" << 0 << refused << true << bindings << true
                                                          << "key bindings of KDE Plasma (quillora --dictation-key)";
    // On sway, its own bindings are chosen even when a portal offers shortcuts.
    QTest::newRow("sway: its bindings even beside a portal")
        << true << "sway" << 0 << offered << true << bindings << true << "key bindings of sway (quillora --dictation-key)";
    // On Hyprland, the bindings are chosen despite a bound portal. Until one has been seen, they
    // do not work yet.
    QTest::newRow("Hyprland, no binding yet") << true << "Hyprland" << 0 << bound << false << bindings << false
                                              << "key bindings of Hyprland (quillora --dictation-key), none received yet";
    QTest::newRow("unnamed desktop") << true << "" << 0 << absent << false << bindings << false
                                     << "key bindings of this desktop (quillora --dictation-key), none received yet";
}

void tst_WaylandKeys::choice()
{
    QFETCH(bool, wayland);
    QFETCH(QString, desktop);
    QFETCH(int, keyboards);
    QFETCH(int, portal);
    QFETCH(bool, bindingsSeen);
    QFETCH(int, way);
    QFETCH(bool, works);
    QFETCH(QString, description);
    QProcessEnvironment environment = session(desktop);
    // An empty environment gives a session with no Wayland marks, which is what the X11 row needs.
    if (!wayland)
        environment = QProcessEnvironment();
    DesktopFacts facts = DesktopFacts::ofSession(environment);
    QCOMPARE(facts.wayland, wayland);
    if (!wayland)
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    // Two extra devices that are not keyboards are always present, so `devices` and `keyboards`
    // differ in every row.
    facts.inputDevices.devices = keyboards + 2;
    facts.inputDevices.keyboards = keyboards;
    facts.globalShortcuts = PortalShortcuts(portal);
    facts.keyBindingsSeen = bindingsSeen;
    const KeyWatchingChoice choice = chooseKeyWatching(facts);
    QCOMPARE(int(choice.way), way);
    QCOMPARE(choice.works, works);
    QCOMPARE(keyWatchingDescription(facts, choice), description);
    // A choice that works must give no shortfall text, and one that does not work must give some.
    QCOMPARE(keyWatchingShortfall(facts, choice).isEmpty(), works);
}

void tst_WaylandKeys::advice_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("portal");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<QStringList>("lacks");
    const int absent = int(PortalShortcuts::Absent);
    const int offered = int(PortalShortcuts::Offered);
    // With devices present, joining the "input" group is advised first, and binding the key in
    // sway follows as "• Or …". The portal's wording is absent because sway does not use it.
    QTest::newRow("sway with devices")
        << "sway" << 4 << offered
        << QStringList{"What you can do on sway:", "usermod -aG input", "log out and log in again",
                       "every key typed on every keyboard",
                       "    bindsym --no-repeat Control_R exec /opt/q/quillora --dictation-key=press\n"
                       "    bindsym --release Control_R exec /opt/q/quillora --dictation-key=release\n"
                       "    bindsym --no-repeat Control+Control_R exec /opt/q/quillora --dictation-key=press+control\n"
                       "    bindsym --release Control+Control_R exec /opt/q/quillora --dictation-key=release",
                       "• Or bind the key in sway"}
        << QStringList{"GlobalShortcuts", "Accept the two shortcuts"};
    // Without input devices the group gives nothing: the bindings are the first way.
    QTest::newRow("sway without devices")
        << "sway" << 0 << absent << QStringList{"• Bind the key in sway", "bindsym --release Control_R"}
        << QStringList{"input\" group", "• Or bind"};
    QTest::newRow("Hyprland") << "Hyprland" << 0 << absent
                              << QStringList{"bind = , Control_R, exec, /opt/q/quillora --dictation-key=press",
                                             "bindr = , Control_R, exec, /opt/q/quillora --dictation-key=release"}
                              << QStringList{"bindsym"};
    QTest::newRow("GNOME with the portal")
        << "GNOME" << 3 << offered
        << QStringList{"usermod -aG input", "Accept the two shortcuts Quillora asks GNOME for, \"Dictate\"",
                       "Settings → Keyboard → View and Customize Shortcuts", "not available this way",
                       "• Or add a shortcut", "\"/opt/q/quillora --dictation-key=toggle\""}
        << QStringList{"bindsym"};
    QTest::newRow("GNOME without the portal")
        << "GNOME" << 0 << absent
        << QStringList{"• Add a shortcut in Settings → Keyboard", "GNOME runs it when the key goes down only",
                       "/opt/q/quillora --dictation-key=toggle+control"}
        << QStringList{"Accept the two shortcuts", "input\" group"};
    QTest::newRow("KDE with the portal") << "KDE" << 0 << offered
                                         << QStringList{"asks KDE Plasma for", "System Settings → Keyboard → Shortcuts",
                                                        "• Or add a shortcut in System Settings → Shortcuts"}
                                         << QStringList{"input\" group"};
    QTest::newRow("another desktop")
        << "LXQt" << 0 << absent
        << QStringList{"What you can do on LXQt:", "• Bind a key in the keyboard settings of LXQt",
                       "\"/opt/q/quillora --dictation-key=press\" when the key goes down and "
                       "\"/opt/q/quillora --dictation-key=release\" when it goes up"}
        << QStringList{"Accept"};
}

// The keyboard-access window's words: what works on this desktop, in the order to try it.
void tst_WaylandKeys::advice()
{
    QFETCH(QString, desktop);
    QFETCH(int, devices);
    QFETCH(int, portal);
    QFETCH(QStringList, contains);
    QFETCH(QStringList, lacks);
    DesktopFacts facts = DesktopFacts::ofSession(session(desktop));
    facts.inputDevices.devices = devices;
    // Every device is counted as forbidden, so whenever devices exist, none can be read and the
    // group advice is what they call for.
    facts.inputDevices.forbidden = devices;
    facts.globalShortcuts = PortalShortcuts(portal);
    // The fixed program path is what appears inside each binding command the advice writes out.
    const QString advice = keyWatchingAdvice(facts, QStringLiteral("/opt/q/quillora"));
    for (const QString &part : contains)
        QVERIFY2(advice.contains(part), qPrintable(part + QStringLiteral("\n---\n") + advice));
    for (const QString &part : lacks)
        QVERIFY2(!advice.contains(part), qPrintable(part + QStringLiteral("\n---\n") + advice));
}

void tst_WaylandKeys::boundKeyStates_data()
{
    QTest::addColumn<QString>("state");
    // Each word is the set of modifier flags after one step. "toggle" gives two words: a
    // hands-free press with Function and Option, then all keys up (0).
    QTest::addColumn<QList<quint64>>("words"); // empty: not a state
    using namespace ModifierFlag;
    QTest::newRow("press") << "press" << QList<quint64>{Function};
    QTest::newRow("release") << "release" << QList<quint64>{0};
    QTest::newRow("toggle: hands-free press, then up")
        << "toggle" << QList<quint64>{Function | Option, 0};
    QTest::newRow("press with Control") << "press+control" << QList<quint64>{Function | Control};
    QTest::newRow("press with Shift and Super") << "press+shift+super" << QList<quint64>{Function | Shift | Command};
    QTest::newRow("toggle with Control") << "toggle+control" << QList<quint64>{Function | Option | Control, 0};
    QTest::newRow("press with Alt") << "press+alt" << QList<quint64>{Function | Option};
    // A release takes no extra keys, names outside control, shift, super and alt are refused, a
    // trailing "+" is refused, and the state names are matched case by case.
    QTest::newRow("release with a key") << "release+shift" << QList<quint64>{};
    QTest::newRow("unknown key") << "press+hyper" << QList<quint64>{};
    QTest::newRow("empty key") << "press+" << QList<quint64>{};
    QTest::newRow("case matters") << "Press" << QList<quint64>{};
    QTest::newRow("empty") << "" << QList<quint64>{};
}

void tst_WaylandKeys::boundKeyStates()
{
    QFETCH(QString, state);
    QFETCH(QList<quint64>, words);
    const std::optional<QList<quint64>> parsed = BoundKeys::wordsOf(state);
    // A state parses exactly when the row expects words. The words are compared only for states
    // that parse.
    QCOMPARE(parsed.has_value(), !words.isEmpty());
    if (parsed)
        QCOMPARE(*parsed, words);
}

// A press whose start came before the release already taken is stale: Fn never sticks down.
void tst_WaylandKeys::boundKeysOutOfOrder()
{
    // `take(words, time)` returns the words that changed the bound state and ignores the rest.
    BoundKeys keys;
    const quint64 fn = ModifierFlag::Function;
    QCOMPARE(keys.take({fn}, 100), QList<quint64>{fn});
    // Trace: Fn at 100 is taken. Fn at 150 repeats a state already held, so it gives nothing.
    QCOMPARE(keys.take({fn}, 150), QList<quint64>{}); // a repeat changes nothing
    QCOMPARE(keys.take({0}, 300), QList<quint64>{0});
    // The release was taken at 300, so a press started at 200 is older and is dropped, leaving the
    // current flags at 0.
    QCOMPARE(keys.take({fn}, 200), QList<quint64>{});
    QCOMPARE(keys.current(), quint64(0));
    // Equal times keep the order they came in.
    QCOMPARE(keys.take({fn}, 300), QList<quint64>{fn});
    QCOMPARE(keys.take({0}, 300), QList<quint64>{0});
}

void tst_WaylandKeys::keyBindingsDriveTheService()
{
    // An empty folder gives no keyboards, so the choice falls to sway's key bindings.
    DeviceFolder folder; // no keyboard to read
    WaylandModifierKeySource::Options options = optionsOver(folder, QStringLiteral("sway"));
    // The test binary is the bound program, so calls carrying this process's pid come from "the
    // program".
    options.program = QCoreApplication::applicationFilePath();
    // With bindings already seen, the way works at once and monitoring can start.
    UserDefaults::standard().setValue(WaylandModifierKeySource::keyBindingsSeenKey(), true);
    Watch watch(options);

    QVERIFY(watch.service->isAccessibilityTrusted());
    QCOMPARE(watch.service->keyWatchingMethod(), QStringLiteral("key bindings of sway (quillora --dictation-key)"));
    watch.service->startMonitoring();
    QVERIFY(watch.service->isMonitoring());
    // Each state gets a later time than the last, so none is dropped as stale.
    qint64 at = 1000;
    for (const char *state : {"press", "release", "press+control", "release", "toggle", "toggle"})
        QCOMPARE(watch.service->takeBoundKey(QString::fromLatin1(state), ++at, ::getpid()), QString());
    // Trace: press and release give Fn down and up, and "press+control" gives "fnCtrl" with its
    // own release. Each "toggle" gives Fn with Option, then Option on, and then Fn and Option
    // going up again.
    QCOMPARE(watch.calls, (QStringList{"fnPressed(0,0)", "fnReleased(0)", "fnCtrl", "fnReleased(0)",
                                       "fnPressed(1,0)", "option(1)", "fnReleased(0)", "option(0)",
                                       "fnPressed(1,0)", "option(1)", "fnReleased(0)", "option(0)"}));
    // An unknown state is refused with a message and tells no callback, so the count stays at 12.
    const QString refused = watch.service->takeBoundKey(QStringLiteral("hold"), ++at, ::getpid());
    QVERIFY2(refused.startsWith(QStringLiteral("'hold' is not a key state")), qPrintable(refused));
    QCOMPARE(watch.calls.size(), 12);
}

// Before any binding was seen, keys are not watched and the window says how to bind them; the
// first binding's press proves them set up, and a watch that starts while its key is still
// down tells that press. The next start remembers it.
void tst_WaylandKeys::firstBindingBeforeWatching()
{
    DeviceFolder folder;
    WaylandModifierKeySource::Options options = optionsOver(folder, QStringLiteral("sway"));
    options.program = QCoreApplication::applicationFilePath();
    {
        Watch watch(options);
        // `init` cleared the seen flag and no keyboard is readable, so keys are not watched yet.
        QVERIFY(!watch.service->isAccessibilityTrusted());
        QCOMPARE(watch.service->untrustedReason(),
                 QStringLiteral("This is a Wayland session (sway): Quillora cannot read the keyboards, and no key "
                                "binding of the desktop has handed it a key yet."));
        // The advice carries the real program path in the sway binding line.
        QVERIFY(watch.service->keyAccessAdvice().contains(
            QStringLiteral("bindsym --no-repeat Control_R exec ") + options.program + QStringLiteral(" --dictation-key=press")));
        watch.service->startMonitoring();
        // `startMonitoring` does nothing while the way does not work.
        QVERIFY(!watch.service->isMonitoring());

        // The first press, at time 5, proves the bindings are set up. The way now works, the
        // advice is emptied, and a second log line records the change.
        QCOMPARE(watch.service->takeBoundKey(QStringLiteral("press"), 5, ::getpid()), QString());
        QVERIFY(watch.service->isAccessibilityTrusted());
        QCOMPARE(watch.service->keyAccessAdvice(), QString());
        QCOMPARE(watch.log, (QStringList{"⌨️ Keys: key bindings of sway (quillora --dictation-key), none received yet",
                                         "⌨️ Keys: key bindings of sway (quillora --dictation-key)"}));
        watch.service->startMonitoring();
        // The press was taken before watching began. Starting now tells it, so the key is not
        // missed. QTRY allows that the call may come after `startMonitoring` returns.
        QTRY_COMPARE(watch.calls, QStringList{"fnPressed(0,0)"});
        QCOMPARE(watch.service->takeBoundKey(QStringLiteral("release"), 6, ::getpid()), QString());
        QCOMPARE(watch.calls, (QStringList{"fnPressed(0,0)", "fnReleased(0)"}));
    }
    // A new watch, built after the first is destroyed, reads the stored seen flag and works at
    // once.
    Watch next(options);
    QVERIFY(next.service->isAccessibilityTrusted());
}

// GNOME without a portal to reach: its custom shortcuts are what is left, and the window says
// how to add one.
void tst_WaylandKeys::noPortalToAsk()
{
    DeviceFolder folder;
    WaylandModifierKeySource::Options options = optionsOver(folder, QStringLiteral("GNOME"));
    // A connection name that was never connected gives no portal to reach, so the portal is found
    // absent.
    options.portalBus = QDBusConnection(QStringLiteral("no such connection"));
    options.program = QStringLiteral("/opt/q/quillora");
    Watch watch(options);
    QCOMPARE(watch.source->facts().globalShortcuts, PortalShortcuts::Absent);
    QVERIFY(!watch.service->isAccessibilityTrusted());
    QCOMPARE(watch.service->keyWatchingMethod(),
             QStringLiteral("key bindings of GNOME (quillora --dictation-key), none received yet"));
    // The advice quotes the program path given in the options, set so the text is fixed.
    QVERIFY(watch.service->keyAccessAdvice().contains(QStringLiteral("\"/opt/q/quillora --dictation-key=toggle\"")));
    QCOMPARE(watch.log, QStringList{"⌨️ Keys: key bindings of GNOME (quillora --dictation-key), none received yet"});
}

void tst_WaylandKeys::onlyThisProgramOrTheCompositor_data()
{
    // "this" calls with the test's own pid, and "other" with the pid of a `sleep` process.
    // "neither" makes the bound program `true`, which no process here runs.
    QTest::addColumn<QString>("caller");  // "this" or "other" (another program's process)
    QTest::addColumn<QString>("program"); // "this", "other" or "neither": the program bindings run
    QTest::addColumn<bool>("compositorIsThis");
    QTest::addColumn<bool>("taken");
    QTest::newRow("this program") << "this" << "this" << false << true;
    QTest::newRow("another program") << "other" << "this" << false << false;
    QTest::newRow("the program the bindings run") << "other" << "other" << false << true;
    // When the test itself listens on the Wayland socket, it counts as the compositor, so its own
    // pid is accepted even though it is not the bound program.
    QTest::newRow("the compositor") << "this" << "neither" << true << true;
    QTest::newRow("neither the program nor the compositor") << "other" << "neither" << true << false;
}

// Any client of the session bus may call the action; only the program itself, started again
// by a binding, and the compositor get a key taken.
void tst_WaylandKeys::onlyThisProgramOrTheCompositor()
{
    QFETCH(QString, caller);
    QFETCH(QString, program);
    QFETCH(bool, compositorIsThis);
    QFETCH(bool, taken);
    // Both tools are found on PATH. `sleep` serves as the other process and `true` as a program
    // nobody runs.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    const QString truePath = QStandardPaths::findExecutable(QStringLiteral("true"));
    QVERIFY(!sleep.isEmpty() && !truePath.isEmpty());
    QProcess other;
    other.start(sleep, {QStringLiteral("60")});
    QVERIFY(other.waitForStarted());
    // The guard kills and reaps the `sleep` process on every exit from the test, including a
    // failed QVERIFY that returns early.
    const auto endOther = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });

    // The compositor socket is looked for at $XDG_RUNTIME_DIR/wayland-1. The name matches
    // WAYLAND_DISPLAY from `session`, and the temporary runtime folder keeps the test off the real
    // one.
    QTemporaryDir runtime;
    QLocalServer compositor;
    DeviceFolder folder;
    WaylandModifierKeySource::Options options = optionsOver(folder, QStringLiteral("sway"));
    options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (compositorIsThis)
        QVERIFY(compositor.listen(runtime.filePath(QStringLiteral("wayland-1"))));
    options.program = program == QLatin1String("this")    ? QCoreApplication::applicationFilePath()
                      : program == QLatin1String("other") ? sleep
                                                          : truePath;
    // With bindings marked as seen, the way works and monitoring starts, so a taken press shows up
    // as a call.
    UserDefaults::standard().setValue(WaylandModifierKeySource::keyBindingsSeenKey(), true);
    Watch watch(options);
    watch.service->startMonitoring();
    // `processId()` of the running `sleep` stands for the other caller.
    const qint64 pid = caller == QLatin1String("this") ? qint64(::getpid()) : other.processId();
    const QString answer = watch.service->takeBoundKey(QStringLiteral("press"), 1, pid);
    QCOMPARE(answer.isEmpty(), taken);
    // A taken press tells exactly one "fnPressed(0,0)". A refused one tells nothing and gets the
    // fixed message checked below.
    QCOMPARE(watch.calls, taken ? QStringList{"fnPressed(0,0)"} : QStringList{});
    if (!taken)
        QCOMPARE(answer, QStringLiteral("Only Quillora itself or the compositor may hand keys over."));
}

// Builds the application object the readers' event handling needs, then runs every private slot
// and data row in declaration order.
QTEST_MAIN(tst_WaylandKeys)
#include "tst_waylandkeys.moc"
