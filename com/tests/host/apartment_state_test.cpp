// The deduction state of an apartment: the connection it keeps until a call
// replaces it or the apartment ends, shared by the objects of one apartment,
// its own in each apartment, and windows of two apartments at once.
#include <optional>
#include <string>
#include <thread>

#include "com/tests/host/com_host.h"
#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::com {
namespace {

TEST(ApartmentStateTest,
     ConnectionKeptUntilReplacedAndReleasedAtCoUninitialize) {
  PinnedAdoDouble pinned;
  std::thread([] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> first, second;
    first.Attach(OpenStore());
    second.Attach(OpenStore());
    ASSERT_EQ(2, ConnectionReferences());

    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), first.get());
    EXPECT_EQ(3, ConnectionReferences()) << "the state holds the first";
    CallWithBadDate(object.get(), second.get());
    EXPECT_EQ(3, ConnectionReferences()) << "a failed date keeps the first";
    WriteGoodBusinessDate();
    CallPastTheDate(object.get(), second.get());
    EXPECT_EQ(3, ConnectionReferences()) << "the first released, second held";

    first.Reset();
    second.Reset();
    object.Reset();
    EXPECT_EQ(1, ConnectionReferences()) << "held after the object is gone";
    apartment.End();
    EXPECT_EQ(0, ConnectionReferences()) << "released at CoUninitialize";
  }).join();
}

TEST(ApartmentStateTest, TwoObjectsOnOneThreadShareOneState) {
  PinnedAdoDouble pinned;
  std::thread([] {
    Apartment apartment;
    Ptr<_Class1> a, b;
    CreateClass1(a);
    CreateClass1(b);
    Ptr<IDispatch> first, second;
    first.Attach(OpenStore());
    second.Attach(OpenStore());
    WriteGoodBusinessDate();
    CallPastTheDate(a.get(), first.get());
    ASSERT_EQ(3, ConnectionReferences());
    // The call through b replaces what the call through a stored.
    CallPastTheDate(b.get(), second.get());
    first.Reset();
    EXPECT_EQ(2, ConnectionReferences()) << "only second: host and state";
    // A Nothing connection is accepted, and replaces the stored one.
    CallPastTheDate(a.get(), nullptr);
    EXPECT_EQ(1, ConnectionReferences()) << "only the host's own";
  }).join();
  EXPECT_EQ(0, ConnectionReferences());
}

TEST(ApartmentStateTest, TwoApartmentsOnTwoThreadsHaveTheirOwnState) {
  PinnedAdoDouble pinned;
  const win32::KernelHandle stored_event(
      CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win32::KernelHandle first_ended_event(
      CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE stored = stored_event.get();
  const HANDLE first_ended = first_ended_event.get();
  LONG after_first_ended = -1;
  // Both calls read the file, one after the other.
  WriteGoodBusinessDate();
  std::thread second([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    CallPastTheDate(object.get(), connection.get());
    connection.Reset();
    SetEvent(stored);
    // A limit, so that a hang is reported as what it is.
    if (WaitForSingleObject(first_ended, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the first thread did not end its apartment";
      return;
    }
    after_first_ended = ConnectionReferences();
  });
  std::thread first([&] {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    if (WaitForSingleObject(stored, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the second thread's call did not end";
      SetEvent(first_ended);
      return;
    }
    CallPastTheDate(object.get(), connection.get());
    connection.Reset();
    EXPECT_EQ(2, ConnectionReferences()) << "each state holds its own";
    object.Reset();
    apartment.End();
    SetEvent(first_ended);
  });
  first.join();
  second.join();
  EXPECT_EQ(1, after_first_ended) << "the second thread's is still held";
  EXPECT_EQ(0, ConnectionReferences());
}

// Two apartments on two threads show their own "Validation" windows at the
// same time, each its own call's: one is saved, the other left with Exit.
TEST(ApartmentStateTest, TwoApartmentsShowTheirOwnWindowsAtOnce) {
  PinnedAdoDouble pinned;
  const win32::KernelHandle open_events[2] = {
      win32::KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      win32::KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  const HANDLE open[2] = {open_events[0].get(), open_events[1].get()};
  HWND forms[2] = {nullptr, nullptr};
  DWORD owners[2] = {0, 0};
  std::string results[2];
  auto run = [&](int me, LONGLONG amount) {
    Apartment apartment;
    Ptr<_Class1> object;
    CreateClass1(object);
    Ptr<IDispatch> connection;
    connection.Attach(OpenStore());
    BSTR result = nullptr;
    const FormSteps steps = [&, me](testing::Win32ThreadDriver& w, HWND form) {
      forms[me] = form;
      owners[me] = GetWindowThreadProcessId(form, nullptr);
      SetEvent(open[me]);
      // Both windows are open before either is worked.
      w.Check(WaitForSingleObject(open[1 - me], 20000) == WAIT_OBJECT_0,
              "the other apartment's window did not open");
      w.Check(w.Text(form, validation::Txt(5)) == (me == 0 ? "50.00" : "7.00"),
              "TXT(5) of window " + std::to_string(me) + ": " +
                  w.Text(form, validation::Txt(5)));
      if (me == 0) {
        KeyCard(w, form, "1001");
        w.Click(form, validation::kSave);
      } else {
        w.Click(form, validation::kExit);
      }
    };
    HRESULT hr = E_FAIL;
    DriveForm(
        [&] {
          hr = object->ApplyMemberDeduction(AsConnection(connection.get()),
                                            Amount(amount), &result);
        },
        steps);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(GetCurrentThreadId(), owners[me])
        << "window " << me << " belongs to another thread";
    results[me] = FromBstr(result);
    SysFreeString(result);
  };
  // Written once before both calls: rewriting the file in place from one
  // thread while the other reads it can let that read find it empty.
  WriteGoodBusinessDate();
  // The second call starts once the first window is open, with the first
  // window's edit fonts kept (Wine's fault, see EditFontCaches).
  std::thread first(run, 0, 500000);
  const bool first_open = WaitForSingleObject(open[0], 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(first_open) << "the first apartment's window did not open";
  std::optional<testing::EditFontCaches> kept;
  if (first_open) kept.emplace(forms[0]);
  std::thread second(run, 1, 70000);
  first.join();
  second.join();
  EXPECT_NE(forms[0], forms[1]);
  EXPECT_EQ("50", results[0]);
  EXPECT_EQ("ERROR", results[1]);
}

}  // namespace
}  // namespace kelmacc::com
