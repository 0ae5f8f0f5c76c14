' A till in VBScript: one staff-allowance deduction through kelmacclib,
' late-bound, as a point-of-sale host makes it.
'
'   cscript //nologo till.vbs CONNECTION AMOUNT [BUSDATE]
'
' CONNECTION is the ADO connection string of the store (the till's own
' ADODB.Connection is opened on it), AMOUNT the amount due (a dot for the
' decimals: 12.5), BUSDATE the business date (yyyy-mm-dd, default today). The
' till writes BusDate in [Temp] of c:\kelm7Temp.ini (keeping every other line),
' calls ApplyMemberDeduction, which shows the Validation window, and prints
' what the cashier did:
'   charged 12.5 to S001     exit code 0 (StaffReturnCode read back)
'   not charged              exit code 1 (Exit pressed, window closed)
'   error N (SOURCE): TEXT   exit code 2
' cscript exits 0 on a runtime error, so the till catches every error and
' sets its exit code itself.
Option Explicit
Const kSettings = "c:\kelm7Temp.ini"

Sub Fail(what)
  WScript.Echo "error " & Err.Number & " (" & Err.Source & "): " & what & _
               ": " & Err.Description
  WScript.Quit 2
End Sub

' The lines of the settings file, without their line ends (none when the file
' does not exist).
Function SettingsLines()
  Dim fso, text
  Set fso = CreateObject("Scripting.FileSystemObject")
  text = ""
  If fso.FileExists(kSettings) Then
    With fso.OpenTextFile(kSettings)
      If Not .AtEndOfStream Then text = .ReadAll()
      .Close
    End With
  End If
  text = Replace(text, vbCrLf, vbLf)
  If Right(text, 1) = vbLf Then text = Left(text, Len(text) - 1)
  If text = "" Then
    SettingsLines = Array()
  Else
    SettingsLines = Split(text, vbLf)
  End If
End Function

Function IsSection(line)
  IsSection = Left(Trim(line), 1) = "["
End Function

Function IsKey(line, key)
  Dim parts
  parts = Split(line & "=", "=")
  IsKey = LCase(Trim(parts(0))) = LCase(key)
End Function

' The value of KEY in [Temp], or "" when it has none.
Function TempValue(key)
  Dim line, inTemp
  TempValue = ""
  inTemp = False
  For Each line In SettingsLines()
    If IsSection(line) Then
      inTemp = LCase(Trim(line)) = "[temp]"
    ElseIf inTemp And IsKey(line, key) Then
      TempValue = Trim(Mid(line, InStr(line, "=") + 1))
    End If
  Next
End Function

' Sets KEY=VALUE in [Temp], as the till's own settings writer would: the
' key's line replaced, else added at the end of [Temp], else a [Temp]
' section added; every other line kept.
Sub SetTempValue(key, value)
  Dim lines, out, line, inTemp, done, fso, file
  lines = SettingsLines()
  out = ""
  inTemp = False
  done = False
  For Each line In lines
    If IsSection(line) Then
      If inTemp And Not done Then
        out = out & key & "=" & value & vbCrLf
        done = True
      End If
      inTemp = LCase(Trim(line)) = "[temp]"
      out = out & line & vbCrLf
    ElseIf inTemp And Not done And IsKey(line, key) Then
      out = out & key & "=" & value & vbCrLf
      done = True
    Else
      out = out & line & vbCrLf
    End If
  Next
  If Not done Then
    If Not inTemp Then out = out & "[Temp]" & vbCrLf
    out = out & key & "=" & value & vbCrLf
  End If
  Set fso = CreateObject("Scripting.FileSystemObject")
  Set file = fso.CreateTextFile(kSettings, True)
  file.Write out
  file.Close
End Sub

Function Iso(when)
  Iso = Year(when) & "-" & Right("0" & Month(when), 2) & "-" & _
        Right("0" & Day(when), 2)
End Function

Dim args, connectionText, amount, busDate
Set args = WScript.Arguments
If args.Count < 2 Or args.Count > 3 Then
  WScript.Echo "usage: cscript //nologo till.vbs CONNECTION AMOUNT [BUSDATE]"
  WScript.Quit 2
End If
connectionText = args(0)
busDate = Iso(Date)
If args.Count = 3 Then busDate = args(2)

On Error Resume Next
' The amount as a Currency, whatever the system's decimal separator.
amount = CCur(Replace(args(1), ".", Mid(CStr(1.5), 2, 1)))
If Err.Number <> 0 Then Fail "amount " & args(1)

Dim cn, service, result
Set cn = CreateObject("ADODB.Connection")
If Err.Number <> 0 Then Fail "ADODB.Connection"
cn.Open connectionText
If Err.Number <> 0 Then Fail "opening the store"
SetTempValue "BusDate", busDate
If Err.Number <> 0 Then Fail "writing BusDate to " & kSettings
Set service = CreateObject("kelmacclib.Class1")
If Err.Number <> 0 Then Fail "kelmacclib.Class1"

result = service.ApplyMemberDeduction(cn, amount)
If Err.Number <> 0 Then Fail "ApplyMemberDeduction"
cn.Close
If result = "ERROR" Then
  WScript.Echo "not charged"
  WScript.Quit 1
End If
Dim staff
staff = TempValue("StaffReturnCode")
If Err.Number <> 0 Then Fail "reading StaffReturnCode from " & kSettings
WScript.Echo "charged " & result & " to " & staff
WScript.Quit 0
