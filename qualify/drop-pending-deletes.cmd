@echo off
rem Drops the deletes and renames that wait for the next start of Windows, on a
rem machine thrown away without one (a Windows Sandbox, which a restart would
rem close; a hosted CI runner): pkgmend holds its setup back while they wait,
rem and the kit refuses to start. Each value dropped is named; where neither
rem is there nothing is changed.
setlocal DisableDelayedExpansion
set "session=HKLM\SYSTEM\CurrentControlSet\Control\Session Manager"
call :drop PendingFileRenameOperations
call :drop PendingFileRenameOperations2
exit /b 0

:drop
reg query "%session%" /v %1 >nul 2>&1
if errorlevel 1 exit /b 0
echo drop-pending-deletes: %1 dropped
reg delete "%session%" /v %1 /f >nul
exit /b 0
