' A late-bound VBScript host of kelmacclib.dll, run by cscript under Wine:
' CreateObject("kelmacclib.Class1"), GetVersion, error 13 with its Source
' and Description for a business date that does not load, and a call that
' shows the window. cscript exits 0 on
' a runtime error, so the script counts its checks, prints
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

' Nothing as the connection is accepted: the call gets past the business
' date and shows the window; a helper program closes it, as the close box
' does, so the call returns "ERROR" without an error and the file is kept.
Dim kGoodDate
kGoodDate = "[Temp]" & vbCrLf & "BusDate=2014-03-15" & vbCrLf
WriteSettings kGoodDate
CreateObject("WScript.Shell").Run """" & env("KELMACC_CLOSE_FORM_WINDOW") & """", 0, False
Check "helper started", 0, Err.Number
Err.Clear
result = "unchanged"
result = service.ApplyMemberDeduction(Nothing, 12.5)
Check "Nothing accepted: Err.Number", 0, Err.Number
Check "Nothing accepted: result", "ERROR", result
Check "Nothing accepted: settings kept", kGoodDate, _
  fso.OpenTextFile(kSettings).ReadAll()
Err.Clear

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
