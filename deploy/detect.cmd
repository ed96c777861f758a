@echo off
rem Detection rule for the pkgmend repair of the Talvery USB 3.0 host
rem controller driver package.  Prints one line and exits with
rem   0  repaired: no old 2.0/2.1 version registered, new package registered
rem   1  not repaired: an old 2.0/2.1 version is still registered
rem   2  not repaired: the new package is not registered
rem   3  the registry could not be read with reg.exe, or an entry's
rem      "DisplayVersion" cannot be judged the way pkgmend reads it
rem When it is not repaired, the line ends with what pkgmend's outcome
rem record says of its last run.
rem It needs nothing but reg.exe and cmd itself (no findstr: Wine's is a
rem stub that always reports a match), and a folder of its own in TEMP for
rem exported keys, removed before it ends.  Every query names the 32-bit
rem registry view, so a 32-bit and a 64-bit cmd give the same answer.
setlocal EnableExtensions DisableDelayedExpansion

rem ---- Settings: the new package's uninstall key and its registry view.
set "NEW_PACKAGE_KEY=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}"
set "NEW_PACKAGE_VIEW=32"
rem ---- End of settings.

set "UNINSTALL=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
set "OLD_CODE={9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
rem Where pkgmend keeps its outcome record (LastOutcome, LastRun, ...).
set "PROGRAM_KEY=HKLM\SOFTWARE\Talvery Electronics\pkgmend"
rem By its full path: an agent may start us with a thin PATH, or in a
rem folder where a program of that name could be planted.  Unquoted, as
rem for /f would take the quotes off; the system folder has no blanks.
set "REG=%SystemRoot%\System32\reg.exe"
rem Texts are marked at their end with "#" (a character they then lack):
rem Wine's cmd reads past the end for an offset beyond a text, so lengths
rem are tested in a copy padded with these.
rem The characters a text from the registry may hold for the script to
rem judge or show it: printable ASCII without those cmd gives a meaning
rem to.  for /f compares delimiters exactly (a "set" substitution would
rem match a superscript one with "1"); the blank comes last, as Wine's cmd
rem ends the option at a blank inside it.
set "SAFE=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_+,;:/()[]{}@$' "
set "WORK="
set "PAD=################################################################################################################################################################################################################################################################################"

rem Whether reg.exe reads the 32-bit view at all; a call that fails once
rem (under Wine one now and then does) does not decide.
set "READS="
for %%n in (1 2 3) do if not defined READS call :probe
if not defined READS goto no_registry

rem Both entries, in the order the tool reads them.  An old version in
rem either decides; an entry that cannot be judged is reported only when
rem no old version is certain.
set "UNJUDGED="
set "ENTRY=%UNINSTALL%\InstallShield_%OLD_CODE%"
call :judge_entry
if "%VERDICT%"=="old" goto old_found
if "%VERDICT%"=="unknown" set "UNJUDGED=%ENTRY%"
set "ENTRY=%UNINSTALL%\%OLD_CODE%"
call :judge_entry
if "%VERDICT%"=="old" goto old_found
if "%VERDICT%"=="unknown" if not defined UNJUDGED set "UNJUDGED=%ENTRY%"
if defined UNJUDGED goto unjudged

%REG% query "%NEW_PACKAGE_KEY%" /reg:%NEW_PACKAGE_VIEW% >nul 2>&1
if errorlevel 1 goto new_missing

rem Texts from the registry and the settings are printed with delayed
rem expansion: it comes after cmd has looked for & | < > ( ) in the line.
call :cleanup
setlocal EnableDelayedExpansion
echo pkgmend detection: repaired, no old 2.0/2.1 version registered, new package registered in !NEW_PACKAGE_KEY!
exit /b 0

:old_found
call :last_run
call :cleanup
setlocal EnableDelayedExpansion
echo pkgmend detection: not repaired, old version !SHOWN! still registered in !ENTRY!!LAST!
exit /b 1

:new_missing
call :last_run
call :cleanup
setlocal EnableDelayedExpansion
echo pkgmend detection: not repaired, new package not registered in !NEW_PACKAGE_KEY! (!NEW_PACKAGE_VIEW!-bit view)!LAST!
exit /b 2

:unjudged
call :last_run
call :cleanup
setlocal EnableDelayedExpansion
echo pkgmend detection: cannot judge the DisplayVersion in !UNJUDGED! as pkgmend reads it!LAST!
exit /b 3

:no_registry
setlocal EnableDelayedExpansion
echo pkgmend detection: cannot read the 32-bit registry view with !REG!
exit /b 3


rem Sets LAST to what pkgmend's outcome record says of its last run,
rem "; the last run, TIME, PHRASE (WORD)": its word (LastOutcome) as a
rem phrase and its time (LastRun, UTC) to the minute; "; no run recorded"
rem without a word.  A word or time that is not one pkgmend writes is not
rem shown.  The same table is in detect.ps1 and in the deployment guide.
:last_run
set "LAST=; no run recorded"
set "RUN_WORD="
set "RUN_TIME="
set "RUN_BAD="
if not defined WORK call :make_work
if not defined WORK exit /b 0
%REG% export "%PROGRAM_KEY%" "%WORK%\record.reg" /reg:32 /y >nul 2>&1
if errorlevel 1 exit /b 0
rem From the export, compared exactly: a look-alike is not the word.
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\record.reg") do if /i "%%~a"=="LastOutcome" set "RUN_WORD=?"
if not defined RUN_WORD exit /b 0
set "PHRASE="
call :outcome repaired "repaired the machine"
call :outcome installed "installed the new package"
call :outcome removed "removed the old package"
call :outcome nothing-to-do "found nothing to do"
call :outcome restart-needed "needs a restart to finish"
call :outcome no-setup "found no setup"
call :outcome setup-failed "saw the setup fail"
call :outcome removal-failed "saw the removal fail"
call :outcome busy "found another run in progress"
set "LAST=; the last run's outcome is not one this rule knows"
if not defined PHRASE exit /b 0
set "LAST=; the last run %PHRASE% (%RUN_WORD%)"
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\record.reg") do if /i "%%~a"=="LastRun" set "RUN_TIME=%%~b"
if not defined RUN_TIME exit /b 0
rem Quotes out first, so that the text stays inside the ones below.
set "RUN_TIME=%RUN_TIME:"=_%"
for /f "delims=%SAFE%" %%t in ("x%RUN_TIME%") do set "RUN_BAD=1"
if defined RUN_BAD exit /b 0
set "SHAPE=%RUN_TIME%"
for %%g in (0 1 2 3 4 5 6 7 8 9) do call set "SHAPE=%%SHAPE:%%g=#%%"
if not "%SHAPE%"=="####-##-##T##:##:##Z" exit /b 0
set "LAST=; the last run, %RUN_TIME:~0,16%Z, %PHRASE% (%RUN_WORD%)"
exit /b 0

rem WORD and its PHRASE, when the record's LastOutcome is WORD.
:outcome
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\record.reg") do if /i "%%~a"=="LastOutcome" if "%%~b"=="%~1" set "RUN_WORD=%~1"
if "%RUN_WORD%"=="%~1" set "PHRASE=%~2"
exit /b 0


rem Sets VERDICT for the "DisplayVersion" of the key ENTRY: "old" when the
rem tool takes it for a 2.0 or 2.1 version (SHOWN: the value as printed),
rem "notold" when it does not (absent, another version, or more than the
rem 128 bytes the tool reads), "unknown" when reg.exe's output does not
rem show enough of the value to tell.  The tool reads the value's bytes
rem whatever its type, up to the first zero byte, and takes the leading
rem number of the first two dot-separated components.  What neither
rem reg.exe's query nor its export shows, and so may be misjudged: a zero
rem inside a text (both stop there, the tool counts what follows towards
rem its 128 bytes); a DWORD whose data is not four bytes long.
:judge_entry
set "VERDICT=unknown"
set "SHOWN="
%REG% query "%ENTRY%" /v DisplayVersion /reg:32 >nul 2>&1
if errorlevel 1 goto judge_absent
rem The key's name comes first, then the value's line; a further line is
rem more of the value (a line break in it).  for /f passes over lines that
rem begin with its end-of-line mark, so the lines are counted again with
rem another mark; empty lines do not count (Wine's for /f passes them on
rem when the mark is given).  (Wine's reg.exe prints its errors on
rem standard output.)
set "DV_LINE="
set "DV_MORE="
set "DV_SEEN="
set "DV_SEEN2="
for /f "delims=" %%l in ('%REG% query "%ENTRY%" /v DisplayVersion /reg:32 2^>nul') do (
    set "DV_L=%%l"
    call :count_line
    if defined DV_TAKE set "DV_LINE=%%l~"
)
set "DV_SEEN="
set "DV_SEEN2="
for /f "eol=# delims=" %%l in ('%REG% query "%ENTRY%" /v DisplayVersion /reg:32 2^>nul') do (
    set "DV_L=%%l"
    call :count_line
)
if not defined DV_LINE exit /b 0
rem Wine's cmd expands %NAME% again in the result of a substitution, so the
rem line is cut at its first "%" before any substitution reads it (the
rem "~" appended above keeps a "%" at the end from going unnoticed).
set "DV_HEAD="
set "DV_CUT="
for /f "tokens=1* delims=%%" %%a in ('set DV_LINE') do (
    set "DV_HEAD=%%a"
    set "DV_CUT=%%b"
)
rem A quote would end the quoted strings below; like "#" it is neither a
rem digit, a full stop nor a minus sign, so "_" stands in for both.
set "DV=%DV_HEAD:"=_%"
set "DV=%DV:#=_%"
set "DV=%DV:~8%"
if defined DV_CUT set "DV=%DV%~"
set "REST=%DV:*    DisplayVersion    =%"
if "%REST%"=="%DV%" exit /b 0
set "CONT=end"
if defined DV_MORE set "CONT=other"
if defined DV_CUT set "CONT=other"
set "P=%REST%%PAD%"
if "%P:~0,10%"=="REG_SZ    " (
    set "TEXT=%REST:~10%"
    goto judge_text
)
if "%P:~0,14%"=="REG_BINARY    " (
    set "TEXT=%REST:~14%"
    goto judge_binary
)
if "%P:~0,12%"=="REG_NONE    " (
    set "TEXT=%REST:~12%"
    goto judge_binary
)
if "%P:~0,13%"=="REG_DWORD    " (
    set "TEXT=%REST:~13%"
    goto judge_dword
)
rem REG_EXPAND_SZ and REG_MULTI_SZ (exported as hex of their UTF-16, not
rem read here), REG_QWORD (Wine prints no data), REG_DWORD_BIG_ENDIAN and
rem the rest.
exit /b 0

rem Text: the tool reads it in the ANSI code page, reg.exe prints it in
rem the console's, so only a text that the key's export shows as the same
rem SAFE characters is judged; a line break or "%" ends what can be read.
:judge_text
set "SHOWN=%TEXT:~0,-1%"
call :exact_text
if not defined EXACT exit /b 0
set "M=%SHOWN%#"
set "MP=%M%%PAD%"
if not "%MP:~127,1%"=="#" goto judge_too_long
call :parse
if "%PV%"=="old" if not "%CONT%"=="end" set "PV=unknown"
set "VERDICT=%PV%"
exit /b 0

rem Bytes as hex digits, exactly; more than 128 of them do not fit, and of
rem exactly 128 the last is replaced by the terminator.
:judge_binary
set "HEX=%TEXT:~0,-1%"
set "SHOWN=%HEX% (binary)"
set "HP=%HEX%%PAD%"
if not "%HP:~256,1%"=="#" goto judge_too_long
set "MAX=128"
if not "%HP:~255,1%"=="#" set "MAX=127"
call :hex_text
set "CONT=end"
call :parse
set "VERDICT=%PV%"
exit /b 0

rem "0x" and the number; its four bytes, lowest first.  reg.exe does not
rem show the data's length: data of fewer bytes is printed with whatever
rem its buffer held after it, so "not old" stands only when no shorter
rem start of the bytes would be old.
:judge_dword
set "X=%TEXT:~0,-1%"
set "SHOWN=%X% (DWORD)"
if not "%X:~0,2%"=="0x" exit /b 0
set "X=00000000%X:~2%"
set "X=%X:~-8%"
set "HEX=%X:~6,2%%X:~4,2%%X:~2,2%%X:~0,2%"
set "MAX=4"
call :hex_text
set "CONT=unknown"
if defined HEX_NUL set "CONT=end"
call :parse
set "VERDICT=%PV%"
if not "%PV%"=="notold" exit /b 0
set "CONT=end"
set "FOUR=%M%####"
for %%k in (1 2 3) do call :dword_start %%k
exit /b 0

:dword_start
call set "M=%%FOUR:~0,%1%%#"
call :parse
if "%PV%"=="old" set "VERDICT=unknown"
exit /b 0

:judge_too_long
set "VERDICT=notold"
exit /b 0

rem The query found no "DisplayVersion", or reg.exe failed: it is absent
rem ("notold") only when the key's export lists its values without it, or
rem when a listing of Uninstall does not name the key (or one of
rem CurrentVersion, which the probe has read, does not name Uninstall).
:judge_absent
if not defined WORK call :make_work
if not defined WORK exit /b 0
%REG% export "%ENTRY%" "%WORK%\entry.reg" /reg:32 /y >nul 2>&1
if errorlevel 1 goto judge_no_key
set "XN=0"
set "XKEY="
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\entry.reg") do if /i "%%~a"=="DisplayVersion" set /a "XN+=1"
for /f "usebackq delims=" %%a in ("%WORK%\entry.reg") do if /i "%%a"=="[HKEY_LOCAL_MACHINE%ENTRY:~4%]" set "XKEY=1"
del "%WORK%\entry.reg" >nul 2>&1
if defined XKEY if "%XN%"=="0" set "VERDICT=notold"
exit /b 0
:judge_no_key
set "PARENT=%UNINSTALL%"
set "CHILD=%ENTRY%"
call :not_listed
if not defined XLISTED set "PARENT=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
if not defined XLISTED set "CHILD=%UNINSTALL%"
if not defined XLISTED call :not_listed
if defined XLISTED if not defined XKEY set "VERDICT=notold"
exit /b 0

rem XLISTED when reg.exe lists the key PARENT; XKEY when it names CHILD.
:not_listed
set "XLISTED="
set "XKEY="
%REG% query "%PARENT%" /reg:32 >"%WORK%\list.txt" 2>nul
if errorlevel 1 exit /b 0
set "XLISTED=1"
for /f "usebackq delims=" %%a in ("%WORK%\list.txt") do if /i "%%a"=="HKEY_LOCAL_MACHINE%CHILD:~4%" set "XKEY=1"
del "%WORK%\list.txt" >nul 2>&1
exit /b 0

:probe
%REG% query "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion" /reg:32 >nul 2>&1
if not errorlevel 1 set "READS=1"
exit /b 0

rem Sets EXACT when SHOWN holds only SAFE characters and is, exactly, the
rem entry's one exported "DisplayVersion".  reg.exe exports a key in
rem UTF-16, which for /f reads as it is, while its query prints in the
rem console's code page (a superscript one as "1", an en dash as "-").
rem An "if" compares exactly; the data is never expanded into a command.
:exact_text
set "EXACT="
set "XBAD="
for /f "delims=%SAFE%" %%t in ("x%SHOWN%") do set "XBAD=1"
if defined XBAD exit /b 0
if not defined WORK call :make_work
if not defined WORK exit /b 0
%REG% export "%ENTRY%" "%WORK%\entry.reg" /reg:32 /y >nul 2>&1
if errorlevel 1 exit /b 0
set "XN=0"
set "XSAME=0"
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\entry.reg") do if /i "%%~a"=="DisplayVersion" set /a "XN+=1"
for /f "usebackq tokens=1* delims==" %%a in ("%WORK%\entry.reg") do if /i "%%~a"=="DisplayVersion" if "%%~b"=="%SHOWN%" set /a "XSAME+=1"
del "%WORK%\entry.reg" >nul 2>&1
if not "%XN%"=="1" exit /b 0
if not "%XSAME%"=="1" exit /b 0
set "EXACT=1"
exit /b 0

rem WORK: a new folder in TEMP, never one that was there before.
:make_work
if not defined TEMP exit /b 0
for %%n in (1 2 3) do if not defined WORK call :try_work
exit /b 0
:try_work
set "TRY=%TEMP%\pkgmend-detect-%RANDOM%%RANDOM%"
mkdir "%TRY%" >nul 2>&1 && set "WORK=%TRY%"
exit /b 0

:cleanup
if defined WORK rd /s /q "%WORK%" >nul 2>&1
set "WORK="
exit /b 0


rem One line of reg.exe's output in DV_L: counts it unless it is empty
rem (DV_SEEN, DV_SEEN2, then DV_MORE); DV_TAKE for the second.  (Wine's
rem cmd pairs "else" with the wrong "if" in a chain, hence no chain.)
:count_line
set "DV_TAKE="
if not defined DV_L exit /b 0
if defined DV_SEEN2 set "DV_MORE=1"
if defined DV_SEEN if not defined DV_SEEN2 set "DV_TAKE=1"
if defined DV_SEEN set "DV_SEEN2=1"
set "DV_SEEN=1"
exit /b 0

rem Sets PV to old / notold / unknown for the text M (ended by "#") as the
rem tool's check reads it: major 2 and minor 0 or 1.  CONT says what
rem follows M in the value: "end" (nothing), "other" (a character that is
rem no digit, full stop or minus sign, then anything) or "unknown".
:parse
set "R=%M%"
call :number
if defined NUM_OPEN if "%CONT%"=="unknown" (
    set "PV=unknown"
    exit /b 0
)
set "PV=notold"
if not "%NUM%"=="2" exit /b 0
set "AFTER=%R:*.=%"
if "%AFTER%"=="%R%" goto parse_no_minor
set "R=%AFTER%"
call :number
if defined NUM_OPEN if "%CONT%"=="unknown" (
    set "PV=unknown"
    exit /b 0
)
if "%NUM%"=="0" set "PV=old"
if "%NUM%"=="1" set "PV=old"
exit /b 0
:parse_no_minor
rem No full stop: no minor (0) if the value ends here.
set "PV=unknown"
if "%CONT%"=="end" set "PV=old"
exit /b 0

rem Sets NUM to the leading number of the component at the start of R as
rem the tool's StrToIntA reads it: an optional minus sign, then decimal
rem digits (none: 0), in 32-bit arithmetic that wraps, as set /a does.
rem NUM_OPEN when the digits ran into the end of M.  R is left after them.
:number
set "NUM=0"
set "NUM_OPEN="
set "NEGATIVE="
if "%R:~0,1%"=="-" (
    set "NEGATIVE=1"
    set "R=%R:~1%"
)
:number_digit
set "CH=%R:~0,1%"
if "%CH%"=="#" (
    set "NUM_OPEN=1"
    goto number_end
)
set "DIGIT="
for %%g in (0 1 2 3 4 5 6 7 8 9) do if "%CH%"=="%%g" set "DIGIT=%%g"
if not defined DIGIT goto number_end
set /a "NUM=NUM*10+DIGIT"
set "R=%R:~1%"
goto number_digit
:number_end
if defined NEGATIVE set /a "NUM=-NUM"
exit /b 0

rem Sets M to the bytes of HEX (two hex digits each) as text, "#" at its
rem end: a digit, full stop or minus sign as itself, any other byte as
rem "x", up to the first zero byte (HEX_NUL) or MAX bytes.
:hex_text
set "M="
set "HEX_NUL="
set "H=%HEX%##"
set /a "LEFT=MAX"
:hex_byte
if "%H:~0,1%"=="#" goto hex_end
if %LEFT% leq 0 goto hex_end
set "B=%H:~0,2%"
set "H=%H:~2%"
if "%B%"=="00" (
    set "HEX_NUL=1"
    goto hex_end
)
set "CH=x"
if /i "%B%"=="2E" set "CH=."
if /i "%B%"=="2D" set "CH=-"
for %%g in (0 1 2 3 4 5 6 7 8 9) do if "%B%"=="3%%g" set "CH=%%g"
set "M=%M%%CH%"
set /a "LEFT-=1"
goto hex_byte
:hex_end
set "M=%M%#"
exit /b 0
