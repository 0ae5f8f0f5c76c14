' A late-bound VBScript host of kelmacclib.dll, run by cscript under Wine:
' CreateObject("kelmacclib.Class1"), GetVersion, error 13 with its Source
' and Description for a business date that does not load, whole deductions
' on the store with Save and with Exit (a helper program works the window
' while the script waits in the call), a Nothing and a Null connection, and
' a missing one. cscript
' exits 0 on a runtime error, so the script counts its checks, prints
' "N passed, N failed" and quits non-zero itself when any failed.
Option Explicit
Dim passed, failed
passed = 0
failed = 0

Sub Check(what, expected, actual)
  If CStr(expected) = CStr(actual) Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAILED: " & what & ": expected [" & expected & "], got [" & actual & "]"
  End If
End Sub

Const kSettings = "c:\kelm7Temp.ini"
Dim fso, env
Set fso = CreateObject("Scripting.FileSystemObject")
Set env = CreateObject("WScript.Shell").Environment("PROCESS")

Sub WriteSettings(text)
  Dim f
  Set f = fso.CreateTextFile(kSettings, True)
  f.Write text
  f.Close
End Sub

On Error Resume Next
Dim service
Set service = CreateObject("kelmacclib.Class1")
Check "CreateObject", 0, Err.Number
Err.Clear
Check "GetVersion", "20131206", service.GetVersion()
Check "GetVersion error", 0, Err.Number
Err.Clear

' A connection of the test-double ADO on the store: the host's open
' connection as a till hands it over.
Dim store
Set store = CreateObject("ADODB.Connection")
store.Open "Driver={SQLite3};Database=" & env("KELMACC_TEST_STORE") & _
  ";LoadExt=" & env("KELMACC_TSQL_EXTENSION")
Check "store opens", 0, Err.Number
Err.Clear

' Business dates that do not load: error 13, no result.
Dim cases, i, result
cases = Array("", "[Temp]" & vbCrLf & "StaffReturnCode=S1" & vbCrLf, _
              "[Temp]" & vbCrLf & "BusDate=not a date" & vbCrLf)
For i = 0 To UBound(cases)
  If cases(i) = "" Then
    If fso.FileExists(kSettings) Then fso.DeleteFile kSettings
  Else
    WriteSettings cases(i)
  End If
  result = "unchanged"
  result = service.ApplyMemberDeduction(store, 12.5)
  Check "case " & i & " Err.Number", 13, Err.Number
  Check "case " & i & " Err.Source", "kelmacclib.Class1", Err.Source
  Check "case " & i & " Err.Description", "Type mismatch", Err.Description
  Check "case " & i & " result", "unchanged", result
  Err.Clear
Next

Dim kGoodDate, shell
kGoodDate = "[Temp]" & vbCrLf & "BusDate=2014-03-15" & vbCrLf
Set shell = CreateObject("WScript.Shell")

' Starts the helper program that works the call's window while the script
' waits in the call (see form_window_helper.cpp for its modes); returns the
' path of the report it writes when it ends.
Function StartHelper(arguments)
  Dim report
  report = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName())
  If fso.FileExists(report) Then fso.DeleteFile report
  shell.Run """" & env("KELMACC_FORM_WINDOW_HELPER") & """ """ & report & _
            """ " & arguments, 0, False
  StartHelper = report
End Function

' The helper's report once it has ended (it ends when the window is gone, at
' most 20 s after it starts): its exit code, and the problems it found after
' it; "no report" when none came in 30 s.
Function HelperReport(report)
  Dim waited, file, text
  waited = 0
  Do While Not fso.FileExists(report) And waited < 30000
    WScript.Sleep 50
    waited = waited + 50
  Loop
  If Not fso.FileExists(report) Then
    HelperReport = "no report"
    Exit Function
  End If
  Set file = fso.OpenTextFile(report)
  text = file.ReadAll()
  file.Close
  Do While Right(text, 2) = vbCrLf
    text = Left(text, Len(text) - 2)
  Loop
  HelperReport = Replace(text, vbCrLf, " | ")
  fso.DeleteFile report
End Function

Function ReadSettings()
  ReadSettings = fso.OpenTextFile(kSettings).ReadAll()
End Function

' One call whose window the helper works with `steps`: the settings file
' holds `before` at the call; the call must return `expected` without an
' error, the helper must report no problem, and the file must then hold
' `after`. (On Error is per procedure in VBScript: the script's does not
' reach in here.)
Sub CheckDeduction(what, before, steps, connection, expected, after)
  On Error Resume Next
  Dim report, result
  WriteSettings before
  report = StartHelper(steps)
  result = "unchanged"
  result = service.ApplyMemberDeduction(connection, 12.5)
  Check what & ": Err.Number", 0, Err.Number
  Check what & ": result", expected, result
  Check what & ": the helper's steps", "0", HelperReport(report)
  Check what & ": settings", after, ReadSettings()
  Err.Clear
End Sub

' A whole deduction on the store: the helper keys card 1001 on the keypad,
' the member S001 (daily limit 100.005, 12.345 used) shows, Save is pressed:
' the value comes back and the staff code is in the settings file.
CheckDeduction "Save", kGoodDate, "save 1001 S001", store, "12.5", _
  kGoodDate & "StaffReturnCode=S001" & vbCrLf
' Exit on the window: "ERROR", and the settings file is left as it was.
Dim kWithCode
kWithCode = kGoodDate & "StaffReturnCode=S002" & vbCrLf
CheckDeduction "Exit", kWithCode, "exit", store, "ERROR", kWithCode
' Nothing as the connection is accepted: the call gets past the business
' date and shows the window; the helper closes it, as the close box does, so
' the call returns "ERROR" without an error and the file is kept.
CheckDeduction "Nothing accepted", kGoodDate, "close", Nothing, "ERROR", _
  kGoodDate
' Null is no connection either (JScript's null; a VBScript variable holding
' Null goes by reference, as VT_VARIANT pointing to VT_NULL).
Dim noConnection
noConnection = Null
CheckDeduction "Null accepted", kGoodDate, "close", noConnection, "ERROR", _
  kGoodDate

' A missing connection argument is refused before the library runs, as a
' type mismatch of VBScript's: the business date is missing, so a call that
' reached the library would fail with its error 13 from kelmacclib.Class1
' instead. No window opens.
WriteSettings "[Temp]" & vbCrLf
result = "unchanged"
result = service.ApplyMemberDeduction(, 12.5)
Check "missing connection: Err.Number", 13, Err.Number
Check "missing connection: Err.Source", "Microsoft VBScript runtime error", _
  Err.Source
Check "missing connection: result", "unchanged", result
Err.Clear

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
