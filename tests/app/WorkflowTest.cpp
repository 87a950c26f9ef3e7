#include "app/Workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "DeploymentSettings.h"
#include "app/UpdateContext.h"
#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "install/ClientLaunch.h"
#include "install/InstallRecovery.h"
#include "install/InstallTransaction.h"
#include "install/PackageDownload.h"
#include "install/ReleaseTrial.h"
#include "platform/FileFaults.h"
#include "platform/LockFile.h"
#include "record/RunLog.h"
#include "support/ChildProcess.h"
#include "support/HttpSettingsScope.h"
#include "support/OpenSslReference.h"
#include "support/PolicyKeyScope.h"
#include "support/RecordingWindow.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::JoinPath;
using testing_support::TestClientPath;
using testing_support::TestServer;

// One message box as the user would have seen it; ShowMessageBox adds them in order of appearance.
struct Shown {
    std::string text;
    MessageBoxKind kind;
};

// Stands in for the splash of a run and records its calls, so that a test can check when it was
// shown, hidden and closed.
class ScriptedSplash : public SplashWindow {
public:
    void ShowWindow(bool show, bool takeFocus) override {
        // Both arguments go into one entry: showing with focus gives "show+focus", hiding without
        // gives "hide". One comparison of the list then checks the order and the focus together.
        shows.push_back(std::string(show ? "show" : "hide") + (takeFocus ? "+focus" : ""));
    }
    void PostClose() override { ++closes; }

    std::vector<std::string> shows;
    // A count and not a flag, so that closing twice in one run shows up as 2.
    int closes = 0;
};

// A recording window whose modal loop the worker waits in until the download
// thread closes it.
class ScriptedDownloadWindow : public testing_support::RecordingWindow {
public:
    // The flag belongs to the shell and must outlive the window: the destructor writes it, and the
    // test reads it when the window is gone.
    explicit ScriptedDownloadWindow(bool& destroyedWhileInUse)
        : destroyedWhileInUse_(destroyedWhileInUse) {}
    // The download thread's close is its last use of the window.
    ~ScriptedDownloadWindow() override { destroyedWhileInUse_ = threadStarted && !closed; }

    // Called on the download thread. Notifying under the lock keeps the worker from leaving its
    // wait, and so from destroying the window, while notify_all still uses the condition variable.
    void PostClose() override {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    }

    std::mutex mutex;  // guards closed: the download thread sets it, the worker waits
    std::condition_variable changed;
    bool closed = false;
    // Keeps a window that got no thread from counting as destroyed in use, as closed is false
    // there too unless something closes it.
    bool threadStarted = false;  // written by the worker before the thread starts

private:
    bool& destroyedWhileInUse_;
};

// The download runs on a real thread, so the order of closing, joining and destroying is put to
// the test and not merely simulated.
class ScriptedThread : public WorkflowThread {
public:
    ScriptedThread(void (*routine)(void*), void* argument) : thread_(routine, argument) {}
    ~ScriptedThread() override {
        // Destroying a joinable std::thread calls std::terminate. Detaching lets a run that
        // dropped its thread without Join go on to the test's expectations instead of ending the
        // whole test program.
        if (thread_.joinable()) {
            thread_.detach();
        }
    }
    // To be called once at most: std::thread::join throws std::system_error when the thread has
    // been joined already.
    void Join() override { thread_.join(); }

private:
    std::thread thread_;
};

// The window system of a run, scripted: message boxes are recorded and
// answered from a list, the download window is a stand-in whose modal loop
// ends when the download thread closes it. Each platform failure can be
// switched on.
class ScriptedShell : public WorkflowShell {
public:
    // Leaves two traces, an event that tells whether the prompt hook was in place and the text
    // with its kind, then lets the scripted user act and gives the answer.
    bool ShowMessageBox(const std::string& text, MessageBoxKind kind) override {
        events.push_back(hookInstalled ? "box(hooked)" : "box");
        shown.push_back({text, kind});
        // Runs before the answer is returned, so that what the user does to the disk is done when
        // the workflow acts on a Retry.
        if (onBox) {
            onBox();
        }
        // Just these two kinds take an answer from the list, so a warning on the way does not use
        // up the answer meant for a later question. With an empty list they are accepted, which is
        // why tests of the accepted prompt set no answers.
        const bool asks = kind == MessageBoxKind::Question || kind == MessageBoxKind::RetryCancel;
        if (!asks || answers.empty()) {
            return true;
        }
        const bool answer = answers.front();
        // An answer serves one box: with {false} the first question is declined and a second one
        // would be accepted.
        answers.erase(answers.begin());
        return answer;
    }
    // The flag stays set until RemovePromptHook, so ShowMessageBox can tell the two cases apart:
    // "hook", "box(hooked)", "unhook" shows that the hook spans the prompt.
    void InstallPromptHook() override {
        hookInstalled = true;
        events.push_back("hook");
    }
    void RemovePromptHook() override {
        hookInstalled = false;
        events.push_back("unhook");
    }
    // Null stands for a platform that could not start the thread. Otherwise a window from
    // CreateDownloadWindow must still be alive, because it is marked here without a check.
    std::unique_ptr<WorkflowThread> StartThread(void (*routine)(void*), void* argument) override {
        if (threadFails) {
            events.push_back("no thread");
            return nullptr;
        }
        events.push_back("thread");
        // Must come before the thread is made: starting a std::thread orders this write ahead of
        // everything the routine does, so the flag needs no lock.
        downloadWindow->threadStarted = true;
        return std::make_unique<ScriptedThread>(routine, argument);
    }
    // The caller owns the window; the shell keeps a plain pointer to it for StartThread. Null
    // stands for a platform that could not create one.
    std::unique_ptr<DownloadWindow> CreateDownloadWindow() override {
        if (windowFails) {
            events.push_back("no download window");
            return nullptr;
        }
        events.push_back("download window");
        auto window = std::make_unique<ScriptedDownloadWindow>(windowDestroyedWhileInUse);
        downloadWindow = window.get();
        return window;
    }
    // Plays the modal loop by blocking the worker until the download thread posts the close. The
    // event is recorded first, so "modal" appears even when the loop ends at once.
    void RunModal(DownloadWindow& window) override {
        events.push_back("modal");
        if (modalEndsAtOnce) {
            return;  // as when something else destroys the window
        }
        // Holds because the workflow's windows all come from CreateDownloadWindow, which makes no
        // other type.
        auto& scripted = static_cast<ScriptedDownloadWindow&>(window);
        std::unique_lock<std::mutex> lock(scripted.mutex);
        // The predicate is checked before waiting, so a close that came before this call is not
        // missed. The limit keeps a thread that does not close the window from hanging the test:
        // after 60 seconds the expectation fails and the run goes on.
        EXPECT_TRUE(scripted.changed.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return scripted.closed; }));
        // Copied while the window still exists, since the tests look at the failures after the
        // run. When the modal loop ends at once, this is not reached and the list stays as it was.
        failures = scripted.FailedUrls();
    }

    std::vector<bool> answers;    // for question boxes, in order; OK when none is left
    std::function<void()> onBox;  // what the user does while a box is up
    bool threadFails = false;
    bool windowFails = false;
    bool modalEndsAtOnce = false;

    std::vector<Shown> shown;
    std::vector<std::string> events;
    std::vector<std::string> failures;
    bool hookInstalled = false;
    bool windowDestroyedWhileInUse = false;
    // After a run it may be compared with nullptr, which tells whether a window was created at
    // all, but not dereferenced.
    ScriptedDownloadWindow* downloadWindow = nullptr;  // valid during the run only
};

// One run of the workflow against the test server, with the real install
// directory of the run (in the build tree) and credentials beside the test.
class WorkflowTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        testing_support::WriteTextFile(credentials_, "[main]\r\nadk=00\r\n");
        server_.server().Get("/client_api/v1/ts",
                             [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(R"({"code":0,"ts":1})", "application/json");
                             });
        server_.server().Post("/client_api/v1/update",
                              [this](const httplib::Request&, httplib::Response& res) {
                                  if (onQuery_) {
                                      onQuery_();
                                  }
                                  res.status = status_;
                                  if (!reportUrl_.empty()) {
                                      res.set_header("X-Autoupdate-Report-Url", reportUrl_);
                                  }
                                  res.set_content(answer_, "application/json");
                              });
        server_.server().Post("/report", [this](const httplib::Request&, httplib::Response& res) {
            if (reportHangs_) {
                while (!server_.Stopping()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            res.set_content("{}", "application/json");
        });
        server_.ServePackages(packages_);
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        deployment_ = testing_support::DeploymentAt(server_.Url());
    }
    void TearDown() override {
        std::remove(credentials_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(paths_.installDir, ignored);
    }

    void Answer(const std::string& data) { answer_ = R"({"code":0,"ts":1,"data":)" + data + "}"; }
    // An offer of one package holding the client (runnable here, unless
    // another is given) and a file.
    void OfferPackage(const std::string& latest,
                      const std::string& client = testing_support::RunnableTestClient()) {
        packages_["client_1.zip"] =
            testing_support::MakeZip({{"MarlowBridge.exe", testing_support::ReadTextFile(client)},
                                      {"data/readme.txt", "installed"}});
        Answer(R"({"ask_type":"2","last_version":")" + latest + R"(","sections":")" +
               server_.Url("/update/client_1.zip") + R"("})");
    }
    void InstallClient(const std::string& source) {
        std::filesystem::copy_file(source, paths_.clientExePath,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string LogPath() const { return JoinPath(paths_.installDir, "MarlowBridge.log"); }
    // The run's own log.
    std::string RunLogText() const {
        return testing_support::ReadTextFile(JoinPath(paths_.installDir, RunLog::kFileName));
    }
    // Waits for every process the run started to end; how many there were.
    int Launches() { return launches_.WaitForAll(); }
    // The command lines the client was started with.
    std::string ClientLog() const { return testing_support::ReadTextFile(LogPath()); }
    std::int32_t Run(SplashWindow* splash) { return UpdateWorker(splash, shell_, deployment_); }

    const UpdateContext paths_{Deployment{}};  // the paths every run derives
    const std::string credentials_ =
        JoinPath(testing_support::ExecutableDirectory(), "autoupdate.ini");
    std::string answer_;
    int status_ = 200;
    std::string reportUrl_;  // sent in the update answer's header when set
    bool reportHangs_ = false;
    std::function<void()> onQuery_;  // what happens as the service is asked, before it answers
    std::map<std::string, std::string> packages_;  // filled before the server answers
    TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    Deployment deployment_;  // the test server's, once it runs
    ScriptedShell shell_;
    ScriptedSplash splash_;
    testing_support::StartedProcesses launches_;
};

// A run in another session, or on another machine that shares the roaming
// folder, holds the lock file in it, which the named mutex does not see:
// this run stops as it does for a second run in its own session.
TEST_F(WorkflowTest, RunOfAnotherSessionHoldsTheInstallDirectory) {
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"2","sections":""})");
    platform::LockFile otherSession;
    ASSERT_EQ(
        otherSession.Take(platform::PathFromAnsi(JoinPath(paths_.installDir, "autoupdate.lock"))),
        platform::LockFile::Outcome::Taken);
    EXPECT_EQ(Run(&splash_), 0);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text, "Exit all clients and try later.");
    // The lock is tried before anything is sent, so a run that has to stop leaves the service
    // unasked.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(Launches(), 0);
    // With the lock free, the same setup goes through. This shows that it was the lock that
    // stopped the first run.
    otherSession.Release();
    shell_.shown.clear();
    EXPECT_EQ(Run(&splash_), 0);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_EQ(Launches(), 1);
}

TEST_F(WorkflowTest, AnotherRunHoldsTheInstallDirectory) {
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"2","sections":""})");
    {
        UpdateContext holder{Deployment{}};
        ASSERT_TRUE(holder.CheckSingleInstance());
        EXPECT_EQ(Run(&splash_), 0);
        ASSERT_EQ(shell_.shown.size(), 1u);
        EXPECT_EQ(shell_.shown[0].text, "Exit all clients and try later.");
        EXPECT_EQ(shell_.shown[0].kind, MessageBoxKind::Warning);
        EXPECT_TRUE(splash_.shows.empty());
        EXPECT_EQ(splash_.closes, 1);
        EXPECT_TRUE(server_.Requests().empty());
        EXPECT_EQ(Launches(), 0);
    }
    // Each run gives its claim back when it ends.
    EXPECT_EQ(Run(nullptr), 0);
    EXPECT_EQ(Launches(), 1);
    UpdateContext after{Deployment{}};
    EXPECT_TRUE(after.CheckSingleInstance());
}

// Starting a client that is not there is logged; the run goes on as before.
TEST(LaunchClientTest, MissingClientChangesNothing) {
    testing_support::ScopedDirectory install("launch-test-missing");
    UpdateContext context(Deployment{});
    context.clientExePath = install / "MarlowBridge.exe";
    EXPECT_TRUE(context.LaunchClient());
    EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(WorkflowTest, FailedRequestWarnsAndStillLaunches) {
    InstallClient(testing_support::RunnableTestClient());
    deployment_.serviceUrl = testing_support::UnusedUrl();
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text, "Timeout");
    EXPECT_EQ(shell_.shown[0].kind, MessageBoxKind::Warning);
    EXPECT_EQ(splash_.shows, std::vector<std::string>{"show+focus"});
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 1);
    EXPECT_FALSE(ClientLog().empty());
}

TEST_F(WorkflowTest, UnusableAnswerWarnsAndStillLaunches) {
    InstallClient(testing_support::RunnableTestClient());
    // Set directly, because Answer would wrap it in the service's envelope.
    answer_ = "<html>maintenance</html>";
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text, "Data analysis error");
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 1);
    EXPECT_FALSE(ClientLog().empty());
}

TEST_F(WorkflowTest, NothingToFetchLaunchesWithTheToken) {
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"2","sections":""})");
    Run(&splash_);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_EQ(splash_.closes, 1);
    ASSERT_EQ(Launches(), 1);
    const std::string line = ClientLog();
    // Keeps size() - 2 below from wrapping around on an empty log, and makes sure that something
    // is left to decrypt.
    ASSERT_GT(line.size(), 2u);
    // Drops the one character before the token and the line end after it: a line of 34 characters
    // leaves 32 hex digits.
    const std::string hex = line.substr(1, line.size() - 2);
    const std::string plain = openssl_reference::AesEcbDecrypt(settings::kTokenKey.data(),
                                                               openssl_reference::FromHex(hex));
    // The token's fields are separated by "|", and the first is the updater's own directory.
    // Without a "|" the whole text would be compared and the check would fail.
    EXPECT_EQ(plain.substr(0, plain.find('|')), testing_support::ExecutableDirectory());
}

#ifdef _WIN32
// The organisation turned updates off: the service is not asked, the client
// starts at once, and the log says why.
TEST_F(WorkflowTest, PolicyThatTurnsUpdatesOffStartsTheClientWithoutAsking) {
    testing_support::PolicyKeyScope policy(HKEY_CURRENT_USER,
                                           L"Software\\Policies\\MarlowBridge\\Update");
    ASSERT_TRUE(policy.Opened());
    policy.SetNumber(L"UpdateDefault", 0);
    // A value the updater does not know is logged and ignored; it must not keep UpdateDefault
    // beside it from taking effect.
    policy.SetText(L"Telemetry", L"on");
    InstallClient(testing_support::RunnableTestClient());
    // A real offer waits at the server, so a run that ignored the policy would show up as requests
    // and an update.
    OfferPackage("2.0.0");
    Run(&splash_);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 1);
    EXPECT_TRUE(server_.Requests().empty());
    const std::string log = RunLogText();
    for (const char* line :
         {"policy: Telemetry (user) ignored: not a value the updater knows",
          "policy: updates off, no version pin, deltas allowed, proxy: the user's settings",
          "update: turned off by the organisation's policy; the service is not asked",
          "client started"}) {
        EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
    }
}
#endif

TEST_F(WorkflowTest, NoticeIsShownAndTheClientNotLaunched) {
    InstallClient(testing_support::RunnableTestClient());
    // An ask_type of "1" makes the tip the outcome of the run: it is shown as information and the
    // client stays closed, unlike "2" with empty sections, which starts the client without a box.
    Answer(R"({"ask_type":"1","ask_tip":"Service closed for maintenance","sections":""})");
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text, "Service closed for maintenance");
    EXPECT_EQ(shell_.shown[0].kind, MessageBoxKind::Information);
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 0);
    EXPECT_TRUE(ClientLog().empty());
}

TEST_F(WorkflowTest, RunningClientBlocksTheUpdate) {
    InstallClient(testing_support::RunnableTestClient());
    OfferPackage("2.0.0");
    testing_support::ChildProcess client(paths_.clientExePath, {"--stay"});
    // Without this wait the run could look for a running client before the process is up, and
    // would then go on with the update.
    ASSERT_TRUE(testing_support::WaitForFile(LogPath()));
    // Made after the test's own client has started, so that it counts what the run starts and
    // nothing else.
    testing_support::StartedProcesses launches;
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text, "Exit all clients before upgrade.");
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(shell_.downloadWindow, nullptr);
    client.Kill();
    EXPECT_EQ(launches.WaitForAll(), 0);
    const std::string log = ClientLog();
    // The client adds one line per start, so a second line would mean that the run launched it
    // despite the refusal.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "only the test's own start: " << log;
}

// An install interrupted before its undo is not undone under a running
// client, whose files it would pull away; the run log says so. The next run,
// without the client, undoes it and says so too.
TEST_F(WorkflowTest, RecoveryWaitsForTheClientToEnd) {
    InstallClient(testing_support::RunnableTestClient());
    // Offers no update, so any change to the files comes from the recovery alone.
    Answer(R"({"ask_type":"0"})");
    const std::string work = JoinPath(paths_.installDir, "autoupdate.work");
    std::filesystem::create_directories(JoinPath(work, "staging"));
    testing_support::WriteTextFile(JoinPath(paths_.installDir, "added.dll"), "new");
    // The journal stops in the middle of the swap. "new added.dll" names a file that had no
    // earlier version, so undoing it means deleting it.
    testing_support::WriteTextFile(JoinPath(work, "journal"),
                                   "autoupdate journal 2\nswapping\nnew added.dll\n");
    {
        testing_support::ChildProcess client(paths_.clientExePath, {"--stay"});
        ASSERT_TRUE(testing_support::WaitForFile(LogPath()));
        Run(&splash_);
        client.Kill();
    }
    // The first run started a client as well. It has to end before the second run, or the recovery
    // would be postponed once more.
    Launches();  // the client this run started has ended too
    EXPECT_TRUE(std::filesystem::exists(JoinPath(paths_.installDir, "added.dll")));
    EXPECT_NE(RunLogText().find("recovery: postponed, the client is running"), std::string::npos)
        << RunLogText();
    Run(&splash_);
    EXPECT_FALSE(std::filesystem::exists(JoinPath(paths_.installDir, "added.dll")));
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_NE(RunLogText().find("recovery: an interrupted install undone"), std::string::npos)
        << RunLogText();
    // Waits for the second run's client, so that the install directory is no longer in use when
    // TearDown removes it.
    Launches();
}

// An interrupted install that cannot be undone yet (here a folder stands
// where the old file goes back) leaves files half old, half new: the client
// is not started on them. The user is told, in a box with Retry and Cancel;
// Cancel ends the run, Retry tries again once the user has cleared the way.
TEST_F(WorkflowTest, RecoveryThatCannotFinishNeverStartsAHalfInstalledClient) {
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"0"})");
    const std::string work = JoinPath(paths_.installDir, "autoupdate.work");
    const std::string inTheWay = JoinPath(paths_.installDir, "x.dll");
    std::filesystem::create_directories(JoinPath(work, "backup"));
    testing_support::WriteTextFile(JoinPath(work, "backup/x.dll"), "old");
    // "replaced x.dll" means that the old file lies in backup and has to go back to its place,
    // unlike a "new" entry, whose file is deleted.
    testing_support::WriteTextFile(JoinPath(work, "journal"),
                                   "autoupdate journal 2\nswapping\nreplaced x.dll\n");
    std::filesystem::create_directories(inTheWay);
    // Something inside the folder keeps it from being simply replaced by the file from the backup.
    testing_support::WriteTextFile(JoinPath(inTheWay, "in.txt"), "something else");

    shell_.answers = {false};
    Run(&splash_);
    EXPECT_EQ(Launches(), 0);
    EXPECT_TRUE(server_.Requests().empty());
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].kind, MessageBoxKind::RetryCancel);
    // rfind with position 0 matches at the start only, so this checks the opening of the text and
    // leaves the reason after it open.
    EXPECT_EQ(shell_.shown[0].text.rfind("An earlier update could not be finished: ", 0), 0u)
        << shell_.shown[0].text;
    EXPECT_NE(RunLogText().find("recovery: cancelled by the user"), std::string::npos)
        << RunLogText();
    // Cancelling keeps the journal and the backup, so the next run can try the recovery again.
    EXPECT_TRUE(InstallTransaction::IsBlocked(paths_.installDir));
    EXPECT_EQ(splash_.closes, 1);

    shell_.shown.clear();
    shell_.answers = {true};
    // Clears the way while the box is up, as a user would before choosing Retry.
    shell_.onBox = [&] { std::filesystem::remove_all(inTheWay); };
    Run(&splash_);
    // A single box means that the one Retry was enough.
    EXPECT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(testing_support::ReadTextFile(inTheWay), "old");
    EXPECT_FALSE(InstallTransaction::IsBlocked(paths_.installDir));
    EXPECT_EQ(Launches(), 1);
}

// A commit that fails, and whose undo fails too, leaves half the files new:
// the same run tries the undo once more, and while it cannot finish it, asks
// as a recovery at the start does and never starts the client. From some
// file change of the commit on, every change fails; the first such change,
// counted back from the end of a clean run, is found by trying.
TEST_F(WorkflowTest, AFailedUndoInTheRunNeverStartsAHalfInstalledClient) {
    namespace file_faults = platform::file_faults;
    const auto installV1 = [&] {
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        InstallClient(TestClientPath("v1"));
    };
    OfferPackage("2.0.0");
    installV1();
    file_faults::Arm(0, file_faults::Action::Fail);
    Run(&splash_);
    const std::uint64_t changes = file_faults::Count();
    Launches();
    bool blocked = false;
    for (std::uint64_t k = changes; k > 0 && !blocked; --k) {
        installV1();
        shell_.shown.clear();
        shell_.answers = {true, false};  // the prompt, then Cancel
        const int launchesBefore = Launches();
        file_faults::Arm(k, file_faults::Action::Halt);
        Run(&splash_);
        file_faults::Disarm();
        blocked = InstallTransaction::IsBlocked(paths_.installDir) &&
                  RunLogText().find("could not be put in place") != std::string::npos;
        const int launches = Launches() - launchesBefore;
        if (blocked) {
            EXPECT_EQ(launches, 0) << "change " << k << ": " << RunLogText();
            ASSERT_EQ(shell_.shown.size(), 2u);
            EXPECT_EQ(shell_.shown[1].kind, MessageBoxKind::RetryCancel);
        }
    }
    ASSERT_TRUE(blocked) << "no change of the commit left its undo unfinished";

    // The next run, where nothing fails: the old client is back, and is
    // started.
    shell_.shown.clear();
    Answer(R"({"ask_type":"0"})");
    const int launchesBefore = Launches();
    Run(&splash_);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_FALSE(InstallTransaction::IsBlocked(paths_.installDir));
    EXPECT_EQ(testing_support::ReadTextFile(paths_.clientExePath),
              testing_support::ReadTextFile(TestClientPath("v1")));
    EXPECT_EQ(Launches() - launchesBefore, 1);
}

// A journal that cannot be read says nothing of the files: it stays, and
// the client still starts, without a box.
TEST_F(WorkflowTest, UnreadableJournalStillStartsTheClient) {
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"0"})");
    const std::string work = JoinPath(paths_.installDir, "autoupdate.work");
    std::filesystem::create_directories(work);
    testing_support::WriteTextFile(JoinPath(work, "journal"), "not a journal");
    Run(&splash_);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_EQ(Launches(), 1);
    EXPECT_NE(RunLogText().find("journal cannot be read"), std::string::npos) << RunLogText();
    // The directory counts as blocked here too, yet the client starts. What held it back in the
    // test before was files known to be half swapped, not the mere presence of a journal.
    EXPECT_TRUE(InstallTransaction::IsBlocked(paths_.installDir));
}

// The client installed here is the Windows one of version 1.0.0, so that a
// prompt is shown; natively it cannot run, but its start would still count.
TEST_F(WorkflowTest, DeclinedOrClosedPromptEndsTheRun) {
    InstallClient(TestClientPath("v1"));
    OfferPackage("2.0.0");
    shell_.answers = {false};
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].kind, MessageBoxKind::Question);
    EXPECT_EQ(shell_.shown[0].text,
              "Current Version : 1.0.0 \r\nlatest Version : 2.0.0 \r\nUpgrade?");
    // The hook is taken away even when the answer is no, and no download step follows.
    EXPECT_EQ(shell_.events, (std::vector<std::string>{"hook", "box(hooked)", "unhook"}));
    EXPECT_EQ(shell_.downloadWindow, nullptr);
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 0);
}

TEST_F(WorkflowTest, AcceptedPromptDownloadsInstallsAndLaunches) {
    InstallClient(TestClientPath("v1"));
    OfferPackage("2.0.0");
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.events, (std::vector<std::string>{"hook", "box(hooked)", "unhook",
                                                       "download window", "thread", "modal"}));
    // The splash is hidden, without taking the focus, for the download, and closed once at the
    // end.
    EXPECT_EQ(splash_.shows, (std::vector<std::string>{"show+focus", "hide"}));
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_TRUE(shell_.failures.empty());
    EXPECT_FALSE(shell_.windowDestroyedWhileInUse);
    EXPECT_EQ(
        testing_support::ReadTextFile(JoinPath(JoinPath(paths_.installDir, "data"), "readme.txt")),
        "installed");
    // The recorded value is taken from the package's file name, client_1.zip, and filed under the
    // section "client".
    EXPECT_EQ(testing_support::ReadTextFile(JoinPath(paths_.installDir, "update.ini")),
              "[client]\r\nMD5=1\r\n");
    EXPECT_EQ(Launches(), 1);
    EXPECT_FALSE(ClientLog().empty()) << "the new client is started";
}

// With no client in the directory there is nothing to compare with, so the download starts without
// a prompt and without the hook.
TEST_F(WorkflowTest, FirstInstallationIsNotAskedAbout) {
    OfferPackage("2.0.0");
    Run(nullptr);
    EXPECT_TRUE(shell_.shown.empty());
    EXPECT_EQ(shell_.events, (std::vector<std::string>{"download window", "thread", "modal"}));
    EXPECT_EQ(Launches(), 1);
    EXPECT_FALSE(ClientLog().empty());
}

TEST_F(WorkflowTest, SameVersionOnOfferIsMarkedNew) {
    InstallClient(TestClientPath("v1"));
    // An offer of the version already installed is still an offer: the prompt comes up as usual,
    // and the mark "(new)" is what differs.
    OfferPackage("1.0.0");
    shell_.answers = {false};
    Run(&splash_);
    ASSERT_EQ(shell_.shown.size(), 1u);
    EXPECT_EQ(shell_.shown[0].text,
              "Current Version : 1.0.0 \r\nlatest Version : 1.0.0(new) \r\nUpgrade?");
}

TEST_F(WorkflowTest, FailedPackageIsReportedAndTheClientStillLaunched) {
    InstallClient(testing_support::RunnableTestClient());
    // The server holds no such package, so the download fails; its full address must reach the
    // download window's list of failures.
    Answer(R"({"ask_type":"2","sections":")" + server_.Url("/update/missing_1.zip") + R"("})");
    Run(&splash_);
    EXPECT_EQ(shell_.failures, std::vector<std::string>{server_.Url("/update/missing_1.zip")});
    EXPECT_EQ(splash_.closes, 1);
    EXPECT_EQ(Launches(), 1);
}

// The report's form once the run ended: the request the server took.
std::vector<testing_support::RecordedRequest> ReportsTo(const TestServer& server) {
    std::vector<testing_support::RecordedRequest> reports;
    for (const auto& request : server.Requests()) {
        if (request.path == "/report") {
            reports.push_back(request);
        }
    }
    return reports;
}

// After the client has started, what became of each package goes once to
// the address the service named, signed as the query is.
TEST_F(WorkflowTest, OutcomeReportFollowsTheClientsStart) {
    InstallClient(TestClientPath("v1"));
    OfferPackage("2.0.0");
    reportUrl_ = server_.Url("/report");
    Run(nullptr);
    EXPECT_EQ(Launches(), 1);
    const auto reports = ReportsTo(server_);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& body = reports[0].body;
    const auto signAt = body.rfind("&sign=");
    ASSERT_NE(signAt, std::string::npos) << body;
    const std::string fields = "&version=1.0.0&to=2.0.0&packages=client_1.zip:installed&hosts=";
    const auto fieldsAt = body.find(fields + "&once=");
    ASSERT_NE(fieldsAt, std::string::npos) << body;
    const std::string once =
        body.substr(fieldsAt + fields.size() + 6, signAt - fieldsAt - fields.size() - 6);
    EXPECT_TRUE(IsLowercaseHex(once, 32)) << "a random name of the report's own: " << once;
    std::string expected;
    Md5Hex(body.substr(0, signAt), expected);  // these credentials hold no secret
    EXPECT_EQ(body.substr(signAt + 6), expected) << "signed as the query is";
    const std::string log = RunLogText();
    EXPECT_LT(log.find("client started"), log.find("report: 1 package outcome(s) sent")) << log;
}

// A report address elsewhere, or not https, is never used; one that does
// not answer costs the run a few seconds after the client, never the client.
TEST_F(WorkflowTest, OutcomeReportGoesOnlyToTheServiceAndNeverHoldsTheClient) {
    TestServer elsewhere;
    elsewhere.server().Post("/report", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    elsewhere.Start();
    testing_support::PlainListener plain;
    // The number of clients started so far, which Launches() must match: 0 on entering the first
    // pass, 1 on entering the second, 2 after the loop.
    int launches = 0;
    for (const std::string& url : {elsewhere.Url("/report"), plain.Url("/report")}) {
        SCOPED_TRACE(url);
        // The client the run before started holds its file until it ends.
        EXPECT_EQ(Launches(), launches++);
        // A fresh directory brings back the old client and removes update.ini, in which the
        // package would by now be listed as installed and so be skipped. It also removes the run
        // log, so the checks below see one run.
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        InstallClient(TestClientPath("v1"));
        OfferPackage("2.0.0");
        reportUrl_ = url;
        Run(nullptr);
        // Not even a failed attempt is logged: such an address is dropped before a report is
        // tried.
        EXPECT_EQ(RunLogText().find("report:"), std::string::npos);
    }
    EXPECT_EQ(Launches(), 2);
    EXPECT_TRUE(ReportsTo(elsewhere).empty());
    EXPECT_EQ(plain.Requests(), 0);

    std::filesystem::remove_all(paths_.installDir);
    std::filesystem::create_directories(paths_.installDir);
    InstallClient(TestClientPath("v1"));
    OfferPackage("2.0.0");
    reportUrl_ = server_.Url("/report");
    reportHangs_ = true;
    const auto start = std::chrono::steady_clock::now();
    Run(nullptr);
    // The server does not answer at all, so finishing within 30 seconds shows that the report has
    // a time limit of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(Launches(), 3);
    const std::string log = RunLogText();
    EXPECT_NE(log.find("report: not sent, timed out"), std::string::npos) << log;
    EXPECT_LT(log.find("client started"), log.find("report: not sent")) << log;
}

// The log tells support what each outcome was; a table of outcomes with the
// lines that must be there.
TEST_F(WorkflowTest, RunLogTellsEachOutcome) {
    struct Row {
        const char* outcome;
        std::function<void()> arrange;
        std::vector<std::string> lines;
    };
    const std::string offer = R"({"ask_type":"2","sections":""})";
    const Row cases[] = {
        {"service down",
         [this] { deployment_.serviceUrl = testing_support::UnusedUrl(); },
         {"clock: the local time, the service's failed: no connection",
          "update query: request failed: no connection", "warning shown: Timeout",
          "client started"}},
        {"HTTP error",
         [this] { status_ = 503; },
         {"update query: request failed: HTTP status 503", "warning shown: Timeout"}},
        {"refused by the service",
         [this] { answer_ = R"({"code":403,"ts":1,"msg":"bad signature"})"; },
         {"update query: refused by the service, code 403 (bad signature)",
          "warning shown: Data analysis error", "client started"}},
        {"garbage",
         [this] { answer_ = "<html>busy</html>"; },
         {"update query: unusable answer", "warning shown: Data analysis error"}},
        {"nothing to fetch",
         [this, offer] { Answer(offer); },
         {"clock: the service's time 1", "update query: flag 0", "client started"}},
        {"notice",
         [this] { Answer(R"({"ask_type":"1","ask_tip":"Closed for maintenance","sections":""})"); },
         {"notice shown instead of the client: Closed for maintenance"}},
        {"first installation",
         [this] {
             std::filesystem::remove(paths_.clientExePath);
             OfferPackage("2.0.0");
         },
         {"client: none installed (version 1.101)", "prompt: none, a first installation",
          "update query: 1 package(s) offered, 0 skipped as installed", "package client_1.zip: ",
          "bytes in ", "digest not checked, installed and recorded", "client started"}},
        {"prompt declined",
         [this] {
             InstallClient(TestClientPath("v1"));
             OfferPackage("2.0.0");
             shell_.answers = {false};
         },
         {"client: version 1.0.0", "update query: flag 2, latest version 2.0.0, 1 package(s)",
          "prompt: declined"}},
        {"damaged package",
         [this] {
             packages_["client_1.zip"] =
                 testing_support::MakeZip({{.name = "x", .content = "x", .crc = 1}});
             Answer(R"({"ask_type":"2","sections":")" + server_.Url("/update/client_1.zip") +
                    R"("})");
         },
         {"package client_1.zip: ", "not installed: refused: damaged"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        InstallClient(testing_support::RunnableTestClient());
        answer_.clear();
        status_ = 200;
        shell_ = ScriptedShell();
        deployment_ = testing_support::DeploymentAt(server_.Url());
        deployment_.pauseAfterFailedPackage = {};
        c.arrange();
        testing_support::StartedProcesses launches;
        Run(nullptr);
        launches.WaitForAll();
        const std::string log = RunLogText();
        EXPECT_EQ(log.find(" start: autoupdate "), 23u) << log;
        EXPECT_NE(log.find(" end: exit code 0\n"), std::string::npos) << log;
        for (const std::string& line : c.lines) {
            EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
        }
    }
}

// Every secret of a run is planted as a known text: none of them reaches
// the log, nor the launch token or its fields.
TEST_F(WorkflowTest, RunLogHoldsNoSecret) {
    const std::string keyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const std::string appKey = "planted-appkey-4711";
    const std::string secret = "planted-signing-secret";
    // Replaces the credentials from SetUp. The appkey and the secret are stored encrypted under
    // the key in adk, so the workflow has to decrypt them, and both forms exist during the run.
    testing_support::WriteTextFile(
        credentials_, "[main]\r\nadk=" + keyHex + "\r\n[msg]\r\nadkv1=" +
                          openssl_reference::EncryptSetting(keyHex, appKey) +
                          "\r\nads=" + openssl_reference::EncryptSetting(keyHex, secret) + "\r\n");
    InstallClient(testing_support::RunnableTestClient());
    OfferPackage("2.0.0");
    testing_support::StartedProcesses launches;
    Run(nullptr);
    ASSERT_EQ(launches.WaitForAll(), 1);

    std::string signature;
    // The signature is made during the run, so the test learns it from what the server received.
    // If several requests are signed, the last one counts.
    for (const auto& request : server_.Requests()) {
        const auto at = request.body.find("&sign=");
        if (at != std::string::npos) {
            signature = request.body.substr(at + 6);
            // Shows that the planted appkey was decrypted and used; otherwise its absence from the
            // log would prove nothing.
            EXPECT_NE(request.body.find(appKey), std::string::npos) << "the appkey went out";
        }
    }
    // An MD5 digest in hex has 32 digits. This also stops the test if no signed request came,
    // since an empty text would be found in any log.
    ASSERT_EQ(signature.size(), 32u);
    const std::string token = ClientLog().substr(1, ClientLog().size() - 2);
    const std::string serviceHost = server_.Url().substr(std::string("https://").size());
    const std::string log = RunLogText();
    // The run must have got as far as the launch, or the secrets would be missing simply because
    // little was logged.
    ASSERT_NE(log.find("client started"), std::string::npos) << log;
    // Holds the encrypted forms beside the plain ones, because a log that copied lines of the
    // credentials file would give those away.
    const std::vector<std::string> secrets = {appKey,
                                              secret,
                                              signature,
                                              keyHex,
                                              openssl_reference::EncryptSetting(keyHex, appKey),
                                              openssl_reference::EncryptSetting(keyHex, secret),
                                              token,
                                              testing_support::ExecutableDirectory(),
                                              "KvRendalmoorEditionDeskA64",
                                              serviceHost,
                                              GetUrlHost(settings::kWebOrigin)};
    for (const std::string& planted : secrets) {
        EXPECT_EQ(log.find(planted), std::string::npos) << "the log holds " << planted << "\n"
                                                        << log;
    }
}

// At its limit the log moves aside, and the run starts a new one.
TEST_F(WorkflowTest, RunLogRollsOverAtItsLimit) {
    const std::string logPath = JoinPath(paths_.installDir, RunLog::kFileName);
    // Exactly the limit and not a byte more, so this tests that reaching the limit is enough to
    // roll over.
    const std::string old(RunLog::kMaxBytes, 'o');
    testing_support::WriteTextFile(logPath, old);
    InstallClient(testing_support::RunnableTestClient());
    Answer(R"({"ask_type":"2","sections":""})");
    testing_support::StartedProcesses launches;
    Run(nullptr);
    launches.WaitForAll();
    // The old log is kept whole under the name with ".1" added, and the new run writes nothing
    // into it.
    EXPECT_EQ(testing_support::ReadTextFile(logPath + ".1"), old);
    EXPECT_LT(RunLogText().size(), 4096u);
    EXPECT_NE(RunLogText().find("start: autoupdate"), std::string::npos);
}

// When the platform lets the download step down, nothing is half done: no
// thread outlives the window or the record it uses, nothing is recorded
// unless installed, and the run still ends with the client, as after a
// failed download.
TEST_F(WorkflowTest, DownloadStepSurvivesPlatformFailures) {
    // The defaults describe a platform that works, so a row names just the failure it switches on
    // and what differs in the outcome.
    struct Row {
        const char* failure;
        bool windowFails = false;
        bool threadFails = false;
        bool modalEndsAtOnce = false;
        std::vector<std::string> lastEvents;
        // Whether update.ini must exist afterwards. It is true for the window destroyed early,
        // since the download thread carries on without the modal loop and its install still
        // counts.
        bool installed = false;
    };
    const Row cases[] = {
        {.failure = "no download window",
         .windowFails = true,
         .lastEvents = {"no download window"}},
        {.failure = "no download thread",
         .threadFails = true,
         .lastEvents = {"download window", "no thread"}},
        {.failure = "window destroyed early",
         .modalEndsAtOnce = true,
         .lastEvents = {"download window", "thread", "modal"},
         .installed = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        InstallClient(testing_support::RunnableTestClient());
        OfferPackage("2.0.0");
        shell_ = ScriptedShell();
        shell_.windowFails = c.windowFails;
        shell_.threadFails = c.threadFails;
        shell_.modalEndsAtOnce = c.modalEndsAtOnce;
        testing_support::StartedProcesses launches;
        EXPECT_EQ(Run(nullptr), 0);
        // Guards the subtraction below: with fewer events than expected, the iterator would point
        // before the start of the list.
        ASSERT_GE(shell_.events.size(), c.lastEvents.size());
        // Compares the last events alone, because a prompt may have added its own before the
        // download step.
        EXPECT_EQ(std::vector<std::string>(shell_.events.end() - c.lastEvents.size(),
                                           shell_.events.end()),
                  c.lastEvents);
        // Matters most when the modal loop ends at once: the thread is still downloading then, and
        // the flag stays false only if the worker waits for the window's close before destroying
        // it.
        EXPECT_FALSE(shell_.windowDestroyedWhileInUse);
        EXPECT_EQ(std::filesystem::exists(JoinPath(paths_.installDir, "update.ini")), c.installed);
        // One client is started in every row, whether the package was installed or not.
        EXPECT_EQ(launches.WaitForAll(), 1) << "the run ends with the launch";
        EXPECT_FALSE(ClientLog().empty());
    }
}

// Runs with the first start watched for a while.
class FirstStartTest : public WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        deployment_.firstStartWatch = std::chrono::seconds(1);
        reportUrl_ = server_.Url("/report");
    }
    // The work folders the run left.
    std::size_t WorkFolders() const {
        return install_recovery::WorkFolders(platform::PathFromAnsi(paths_.installDir)).size();
    }
    // The starts the clients logged (a crash under Wine starts its debugger
    // as well, so the processes do not tell).
    int ClientStarts() const {
        const std::string log = ClientLog();
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    std::string LastReport() const {
        const auto reports = ReportsTo(server_);
        return reports.empty() ? std::string() : reports.back().body;
    }
};

// A crash within the watch puts the previous release back byte for byte, with
// its records; what the crashing client wrote stays; the previous client is
// started; the report says so, with the status.
TEST_F(FirstStartTest, ACrashPutsThePreviousReleaseBackAndStartsIt) {
    InstallClient(TestClientPath("v1"));
    const std::string oldClient = testing_support::ReadTextFile(paths_.clientExePath);
    testing_support::WriteTextFile(JoinPath(paths_.installDir, "update.ini"),
                                   "[client]\r\nMD5=0\r\n");
    OfferPackage("2.0.0", testing_support::RunnableTestClient("crash"));
    Run(&splash_);
    Launches();
    // Each client that ran logged its start: the crashing one, then the old
    // one, which runs only on Windows.
#ifdef _WIN32
    EXPECT_EQ(ClientStarts(), 2);
#else
    EXPECT_EQ(ClientStarts(), 1);
#endif
    const std::string log = RunLogText();
    EXPECT_NE(log.find("first start: the client failed after "), std::string::npos) << log;
    EXPECT_NE(log.find("first start: the release 2.0.0 is put back"), std::string::npos) << log;
    EXPECT_TRUE(testing_support::ReadTextFile(paths_.clientExePath) == oldClient);
    EXPECT_FALSE(std::filesystem::exists(JoinPath(paths_.installDir, "data")));
    EXPECT_EQ(testing_support::ReadTextFile(JoinPath(paths_.installDir, "update.ini")),
              "[client]\r\nMD5=0\r\n");
    EXPECT_EQ(testing_support::ReadTextFile(JoinPath(paths_.installDir, "crashed.txt")),
              "written by the client that crashed");
    EXPECT_EQ(WorkFolders(), 0u);
#ifdef _WIN32
    EXPECT_FALSE(ClientLog().empty()) << "the old client was started";
#endif
    EXPECT_NE(log.find("put back, 1.0.0 is back"), std::string::npos) << log;
    EXPECT_LT(log.find("is put back"), log.find("client started\n"));
    EXPECT_EQ(splash_.closes, 1);
#ifdef _WIN32
    const std::string reported = "client_1.zip:reverted:crash-c0000005";
#else
    const std::string reported = "client_1.zip:reverted:crash-signal-11";
#endif
    EXPECT_NE(LastReport().find("&packages=" + reported + "&"), std::string::npos) << LastReport();

    // Offered again, it is not installed; a newer release is.
    Run(&splash_);
    EXPECT_NE(RunLogText().find("the release 2.0.0 was put back on this machine after its first "
                                "start failed"),
              std::string::npos)
        << RunLogText();
    EXPECT_TRUE(testing_support::ReadTextFile(paths_.clientExePath) == oldClient);
    OfferPackage("3.0.0");
    Run(&splash_);
    EXPECT_EQ(testing_support::ReadTextFile(JoinPath(paths_.installDir, "data/readme.txt")),
              "installed");
    EXPECT_NE(RunLogText().find("(exit code 0), not a crash; the release is kept"),
              std::string::npos)
        << RunLogText();
    Launches();
}

// A clean exit within the watch, or a client still running when it ends,
// keeps the release, and its backup goes.
TEST_F(FirstStartTest, ACleanExitOrAClientThatOutlivesTheWatchKeepsTheRelease) {
    struct Row {
        const char* name;
        std::string client;
        const char* logged;
    };
    const Row rows[] = {
        {"a clean exit", testing_support::RunnableTestClient(),
         "(exit code 0), not a crash; the release is kept"},
        {"still running", testing_support::RunnableTestClient("linger"),
         "first start: the client still runs after "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(paths_.installDir);
        std::filesystem::create_directories(paths_.installDir);
        InstallClient(TestClientPath("v1"));
        OfferPackage("2.0.0", row.client);
        const int before = Launches();
        Run(&splash_);
        EXPECT_NE(RunLogText().find(row.logged), std::string::npos) << RunLogText();
        EXPECT_TRUE(testing_support::ReadTextFile(paths_.clientExePath) ==
                    testing_support::ReadTextFile(row.client));
        EXPECT_EQ(WorkFolders(), 0u);
        EXPECT_NE(LastReport().find("&packages=client_1.zip:installed&"), std::string::npos)
            << LastReport();
        testing_support::WriteTextFile(JoinPath(paths_.installDir, "linger.end"), "");
        EXPECT_EQ(Launches() - before, 1);
    }
}

// A watch cut short leaves its release waiting for a first start; a run
// whose client runs at its start (so that recovery waits) and exits while
// the service is asked finishes that release before it installs its own. A
// crash then puts back this run's release alone: the one before stays.
TEST_F(FirstStartTest, APutBackUndoesThisRunsReleaseAndNothingBefore) {
#ifndef _WIN32
    GTEST_SKIP() << "natively a client that runs has no version resource, so 2.0.0 would read "
                    "as no client at all; the Windows build runs it under Wine";
#endif
    InstallClient(TestClientPath("v1"));
    OfferPackage("2.0.0", testing_support::RunnableTestClient("linger"));
    testing_support::RecordingWindow window;
    std::vector<PackageReport> reports;
    ASSERT_TRUE(install::DownloadPackages(deployment_, {server_.Url("/update/client_1.zip")},
                                          paths_.installDir, "1.0.0", &window, RunLog(), reports,
                                          nullptr, "", /*keepBackups=*/true));
    ASSERT_TRUE(release_trial::Waiting(paths_.installDir)) << "as a watch cut short leaves it";
    const std::string lingering = testing_support::ReadTextFile(paths_.clientExePath);

    testing_support::ChildProcess client(paths_.clientExePath, {});
    ASSERT_TRUE(testing_support::WaitForFile(LogPath())) << "the lingering client started";
    onQuery_ = [&] {
        testing_support::WriteTextFile(JoinPath(paths_.installDir, "linger.end"), "");
        client.Wait();
    };
    packages_["client_2.zip"] = testing_support::MakeZip(
        {{"MarlowBridge.exe",
          testing_support::ReadTextFile(testing_support::RunnableTestClient("crash"))}});
    Answer(R"({"ask_type":"2","last_version":"3.0.0","sections":")" +
           server_.Url("/update/client_2.zip") + R"("})");
    Run(&splash_);
    Launches();
    const std::string log = RunLogText();
    // Not at the start, while the client ran: once it had ended.
    const auto finished = log.find("recovery: an interrupted install had committed, finished it");
    EXPECT_NE(finished, std::string::npos) << log;
    EXPECT_LT(log.find("update query:"), finished) << log;
    EXPECT_NE(log.find("first start: the release 3.0.0 is put back"), std::string::npos) << log;
    EXPECT_TRUE(testing_support::ReadTextFile(paths_.clientExePath) == lingering)
        << "2.0.0 is back, not 1.0.0";
    EXPECT_EQ(WorkFolders(), 0u);
}

// A first installation has nothing to go back to: the crash is reported and
// the files stay.
TEST_F(FirstStartTest, AFirstInstallationThatCrashesKeepsItsFiles) {
    OfferPackage("2.0.0", testing_support::RunnableTestClient("crash"));
    Run(&splash_);
    Launches();
    EXPECT_EQ(ClientStarts(), 1);
    EXPECT_NE(RunLogText().find("a first installation has no release to go back to"),
              std::string::npos)
        << RunLogText();
    EXPECT_TRUE(testing_support::ReadTextFile(paths_.clientExePath) ==
                testing_support::ReadTextFile(testing_support::RunnableTestClient("crash")));
    EXPECT_EQ(WorkFolders(), 0u);
    EXPECT_NE(LastReport().find("client_1.zip:failed:crash-"), std::string::npos) << LastReport();
}

}  // namespace
