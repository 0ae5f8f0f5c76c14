// A late-bound JScript host of kelmacclib.dll, run by cscript under Wine.
// JScript has no Nothing: a till without a connection passes null, which
// reaches ApplyMemberDeduction as VT_NULL and is taken as no connection, as
// VBScript's Nothing is. undefined (VT_EMPTY, what a misspelt variable
// gives) and missing arguments are refused by Automation before the library
// runs. A whole deduction on the store with Save, from JScript. cscript
// exits 0 on a runtime error, so the script counts its checks, prints
// "N passed, N failed" and quits non-zero itself when any failed.
var passed = 0, failed = 0;
function check(what, expected, actual) {
  if (String(expected) === String(actual)) {
    ++passed;
  } else {
    ++failed;
    WScript.Echo("FAILED: " + what + ": expected [" + expected + "], got [" +
                 actual + "]");
  }
}
function hex(number) {
  return "0x" + ((number >>> 0).toString(16).toUpperCase());
}
// Too few arguments are refused by Automation (an 0x8002.... error: Wine 8
// gives DISP_E_BADPARAMCOUNT with none, DISP_E_TYPEMISMATCH with one).
function refusedByAutomation(number) {
  return ((number >>> 16) === 0x8002) ? "0x8002...." : hex(number);
}

var kSettings = "c:\\kelm7Temp.ini";
var kGoodDate = "[Temp]\r\nBusDate=2014-03-15\r\n";
var fso = new ActiveXObject("Scripting.FileSystemObject");
var shell = new ActiveXObject("WScript.Shell");
var env = shell.Environment("PROCESS");

function writeSettings(text) {
  var f = fso.CreateTextFile(kSettings, true);
  f.Write(text);
  f.Close();
}
function readSettings() {
  var f = fso.OpenTextFile(kSettings);
  var text = f.ReadAll();
  f.Close();
  return text;
}

// Starts the helper that works the call's window while the script waits in
// the call (form_window_helper.cpp); returns the path of its report.
function startHelper(args) {
  var report = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName());
  if (fso.FileExists(report)) fso.DeleteFile(report);
  shell.Run("\"" + env("KELMACC_FORM_WINDOW_HELPER") + "\" \"" + report +
            "\" " + args, 0, false);
  return report;
}
// The helper's report once it has ended: its exit code and its problems, or
// "no report" when none came in 30 s.
function helperReport(report) {
  for (var waited = 0; !fso.FileExists(report) && waited < 30000; waited += 50)
    WScript.Sleep(50);
  if (!fso.FileExists(report)) return "no report";
  var f = fso.OpenTextFile(report);
  var text = f.ReadAll();
  f.Close();
  fso.DeleteFile(report);
  return text.replace(/(\r\n)+$/, "").replace(/\r\n/g, " | ");
}

var service = new ActiveXObject("kelmacclib.Class1");
check("GetVersion", "20131206", service.GetVersion());

// One call with `connection` whose window the helper works with `steps`:
// it must return `expected` without an error, and the file must then hold
// `after`.
function checkDeduction(what, steps, connection, expected, after) {
  writeSettings(kGoodDate);
  var report = startHelper(steps);
  var result = "unchanged", error = "none";
  try {
    result = service.ApplyMemberDeduction(connection, 12.5);
  } catch (e) {
    error = hex(e.number) + " " + e.description;
  }
  check(what + ": error", "none", error);
  check(what + ": result", expected, result);
  check(what + ": the helper's steps", "0", helperReport(report));
  check(what + ": settings", after, readSettings());
}

// null is no connection: the call gets past the business date and shows the
// window (the first lookup reports the missing connection there); the
// helper closes it, so the call returns "ERROR" and the file is kept.
checkDeduction("null accepted", "close", null, "ERROR", kGoodDate);

// Refused before the library runs: the business date is missing, so a call
// that reached the library would fail with its error 13 (0x800A000D) from
// kelmacclib.Class1 instead, and no window opens.
writeSettings("[Temp]\r\n");
// Each case: what, the call, how its error shows (hex or refusedByAutomation).
var refused = [
  ["undefined", function() { return service.ApplyMemberDeduction(undefined, 12.5); },
   hex, "0x80020005"],  // DISP_E_TYPEMISMATCH
  ["a number", function() { return service.ApplyMemberDeduction(5, 12.5); },
   hex, "0x80020005"],
  ["null and a text amount", function() { return service.ApplyMemberDeduction(null, "x"); },
   hex, "0x80020005"],
  ["no arguments", function() { return service.ApplyMemberDeduction(); },
   refusedByAutomation, "0x8002...."],
  ["the amount only", function() { return service.ApplyMemberDeduction(12.5); },
   refusedByAutomation, "0x8002...."],
  ["null with no amount", function() { return service.ApplyMemberDeduction(null); },
   refusedByAutomation, "0x8002...."]
];
for (var i = 0; i < refused.length; ++i) {
  var result = "unchanged", number = "none";
  try {
    result = refused[i][1]();
  } catch (e) {
    number = refused[i][2](e.number);
  }
  check(refused[i][0] + ": error", refused[i][3], number);
  check(refused[i][0] + ": result", "unchanged", result);
}
check("refused calls: settings", "[Temp]\r\n", readSettings());

// A whole deduction on the store through the test-double ADO: the helper
// keys card 1001, member S001 shows, Save is pressed.
var store = new ActiveXObject("ADODB.Connection");
store.Open("Driver={SQLite3};Database=" + env("KELMACC_TEST_STORE") +
           ";LoadExt=" + env("KELMACC_TSQL_EXTENSION"));
checkDeduction("Save", "save 1001 S001", store, "12.5",
               kGoodDate + "StaffReturnCode=S001\r\n");
store.Close();

WScript.Echo(passed + " passed, " + failed + " failed");
WScript.Quit(failed > 0 ? 1 : 0);
