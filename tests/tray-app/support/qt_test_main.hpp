// The app's Qt Test classes of one area link into one program, so a change relinks one
// executable per area rather than one per class (each links Qt and the sanitizer runtimes).
// A test file ends with TEMBRIX_QTEST_MAIN(Class) or TEMBRIX_QTEST_GUILESS_MAIN(Class) where
// Qt Test's own QTEST_MAIN would be; the program runs the class named by its first argument,
// with the application object that class would have had in a program of its own (decided by
// the Qt libraries its file is compiled against, exactly as QTEST_MAIN decides), and passes the
// remaining arguments to Qt Test.
#pragma once

#include <QtTest/QTest>

namespace tembrix::test {

using QtTestRun = int (*)(int argc, char* argv[]);

// Adds a test class to the program; called once per class during static initialisation.
bool register_qt_test(const char* class_name, QtTestRun run);

}  // namespace tembrix::test

#define TEMBRIX_QTEST_RUNNER(TestObject, ...)                                                    \
    namespace {                                                                                 \
    int run_##TestObject(int argc, char* argv[]) {                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                      \
        __VA_ARGS__                                                                             \
        TestObject tc;                                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                              \
        return QTest::qExec(&tc, argc, argv);                                                   \
    }                                                                                           \
    [[maybe_unused]] const bool registered_##TestObject =                                       \
        tembrix::test::register_qt_test(#TestObject, &run_##TestObject);                        \
    }

// A QApplication, QGuiApplication or QCoreApplication by the libraries linked, like QTEST_MAIN.
#define TEMBRIX_QTEST_MAIN(TestObject) TEMBRIX_QTEST_RUNNER(TestObject, QTEST_MAIN_SETUP())
// A QCoreApplication, like QTEST_GUILESS_MAIN.
#define TEMBRIX_QTEST_GUILESS_MAIN(TestObject) \
    TEMBRIX_QTEST_RUNNER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
