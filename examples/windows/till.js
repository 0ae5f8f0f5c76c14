// A till in JScript: one staff-allowance deduction through kelmacclib,
// late-bound, as a point-of-sale host makes it.
//
//   cscript //nologo till.js CONNECTION AMOUNT [BUSDATE]
//
// The same arguments, output and exit codes as till.vbs: CONNECTION is the
// ADO connection string of the store, AMOUNT the amount due (12.5), BUSDATE
// the business date (yyyy-mm-dd, default today), written as BusDate in [Temp]
// of c:\kelm7Temp.ini before the call.
//   charged 12.5 to S001     exit code 0
//   not charged              exit code 1
//   error N (SOURCE): TEXT   exit code 2
// cscript exits 0 on a runtime error, so every error is caught here.
// (JScript has no Nothing: a till without a connection passes null.)
var kSettings = "c:\\kelm7Temp.ini";
var fso = new ActiveXObject("Scripting.FileSystemObject");

function fail(what, e) {
  // e.number is the HRESULT as a signed number; Automation errors show as
  // their number, as VBScript's Err.Number does.
  var number = e.number;
  if (((number >>> 16) & 0xFFFF) === 0x800A) number = number & 0xFFFF;
  WScript.Echo("error " + number + " (" + (e.source || "") + "): " + what +
               ": " + e.description);
  WScript.Quit(2);
}

// The lines of the settings file without their line ends.
function settingsLines() {
  if (!fso.FileExists(kSettings)) return [];
  var file = fso.OpenTextFile(kSettings);
  var text = file.AtEndOfStream ? "" : file.ReadAll();
  file.Close();
  text = text.replace(/\r\n/g, "\n").replace(/\n$/, "");
  return text === "" ? [] : text.split("\n");
}

function isSection(line) { return /^\s*\[/.test(line); }
function isTemp(line) { return /^\s*\[temp\]\s*$/i.test(line); }
function isKey(line, key) {
  return line.split("=")[0].replace(/^\s+|\s+$/g, "").toLowerCase() ===
         key.toLowerCase();
}

// The value of `key` in [Temp], or "" when it has none.
function tempValue(key) {
  var lines = settingsLines(), inTemp = false, value = "";
  for (var i = 0; i < lines.length; ++i) {
    if (isSection(lines[i])) {
      inTemp = isTemp(lines[i]);
    } else if (inTemp && isKey(lines[i], key) && lines[i].indexOf("=") >= 0) {
      value = lines[i].substring(lines[i].indexOf("=") + 1)
                  .replace(/^\s+|\s+$/g, "");
    }
  }
  return value;
}

// Sets key=value in [Temp]: the key's line replaced, else added at the end of
// [Temp], else a [Temp] section added; every other line kept.
function setTempValue(key, value) {
  var lines = settingsLines(), out = [], inTemp = false, done = false;
  for (var i = 0; i < lines.length; ++i) {
    var line = lines[i];
    if (isSection(line)) {
      if (inTemp && !done) { out.push(key + "=" + value); done = true; }
      inTemp = isTemp(line);
      out.push(line);
    } else if (inTemp && !done && isKey(line, key)) {
      out.push(key + "=" + value);
      done = true;
    } else {
      out.push(line);
    }
  }
  if (!done) {
    if (!inTemp) out.push("[Temp]");
    out.push(key + "=" + value);
  }
  var file = fso.CreateTextFile(kSettings, true);
  file.Write(out.join("\r\n") + "\r\n");
  file.Close();
}

function iso(day) {
  function two(n) { return (n < 10 ? "0" : "") + n; }
  return day.getFullYear() + "-" + two(day.getMonth() + 1) + "-" +
         two(day.getDate());
}

var args = WScript.Arguments;
if (args.length < 2 || args.length > 3) {
  WScript.Echo("usage: cscript //nologo till.js CONNECTION AMOUNT [BUSDATE]");
  WScript.Quit(2);
}
var amount = Number(args(1));
if (isNaN(amount)) {
  WScript.Echo("error: the amount " + args(1) + " is not a number");
  WScript.Quit(2);
}
var busDate = args.length === 3 ? args(2) : iso(new Date());

var cn, service, result;
try { cn = new ActiveXObject("ADODB.Connection"); } catch (e) { fail("ADODB.Connection", e); }
try { cn.Open(args(0)); } catch (e) { fail("opening the store", e); }
try { setTempValue("BusDate", busDate); } catch (e) { fail("writing BusDate to " + kSettings, e); }
try { service = new ActiveXObject("kelmacclib.Class1"); } catch (e) { fail("kelmacclib.Class1", e); }
// The amount goes as a double; the library's type library takes a Currency,
// and Automation converts it (12.5 stays 12.5).
try { result = service.ApplyMemberDeduction(cn, amount); } catch (e) { fail("ApplyMemberDeduction", e); }
cn.Close();
if (result === "ERROR") {
  WScript.Echo("not charged");
  WScript.Quit(1);
}
WScript.Echo("charged " + result + " to " + tempValue("StaffReturnCode"));
WScript.Quit(0);
