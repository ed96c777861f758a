# Detection rule for the pkgmend repair of the Talvery USB 3.0 host
# controller driver package, for deployment systems whose detection scripts
# are PowerShell (Intune, Configuration Manager).  The rule, exit codes and
# lines are detect.cmd's; it needs nothing beside itself, as those systems
# run detection without the package's files.  Prints one line and exits with
#   0  repaired: no old 2.0/2.1 version registered, new package registered
#   1  not repaired: an old 2.0/2.1 version is still registered
#   2  not repaired: the new package is not registered
#   3  the registry could not be read
# It reads "DisplayVersion" as pkgmend does (RegQueryValueExA into 128
# bytes): texts converted to the machine's ANSI code page, other types byte
# for byte, in the 32-bit view.  Windows PowerShell 5.1: its code-page
# encodings map characters the code page lacks to look-alikes, as Windows
# does for pkgmend.

# ---- Settings: the new package's uninstall key and its registry view.
$NewPackageKey = 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}'
$NewPackageView = 32
# Configuration Manager takes any exit code but 0 for a failed detection:
# $true there makes "not repaired" (1 and 2) print nothing and end with 0.
$NotRepairedPrintsNothing = $false
# ---- End of settings.

# A failing call ends the script with 3, never with a verdict.
$ErrorActionPreference = 'Stop'
$Uninstall = 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
$OldCode = '{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}'
# Where pkgmend keeps its outcome record (LastOutcome, LastRun, ...).
$ProgramKey = 'HKLM\SOFTWARE\Talvery Electronics\pkgmend'
# What pkgmend reads: major 2 with minor 0 or 1, from at most this many bytes.
$OldMajor = 2
$OldMinors = 0, 1
$ReadSize = 128
# The characters shown as they are; any other is shown as "_".
$Safe = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_+,;:/()[]{}@$'' '
# The words pkgmend writes as LastOutcome; the same table is in detect.cmd
# and in the deployment guide.
$Phrases = [ordered]@{
    'repaired'       = 'repaired the machine'
    'installed'      = 'installed the new package'
    'removed'        = 'removed the old package'
    'nothing-to-do'  = 'found nothing to do'
    'restart-needed' = 'needs a restart to finish'
    'no-setup'       = 'found no setup'
    'setup-failed'   = 'saw the setup fail'
    'removal-failed' = 'saw the removal fail'
    'busy'           = 'found another run in progress'
}

function Finish([int]$Code, [string]$Line, [object[]]$Fields) {
    if (-not ($NotRepairedPrintsNothing -and ($Code -eq 1 -or $Code -eq 2))) {
        [Console]::Out.WriteLine('pkgmend detection: ' + ($Line -f $Fields))
    } else {
        $Code = 0
    }
    exit $Code
}

function Open-Key([string]$Path, [int]$Bits) {
    $view = [Microsoft.Win32.RegistryView]::Registry32
    if ($Bits -eq 64) { $view = [Microsoft.Win32.RegistryView]::Registry64 }
    $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $view)
    $base.OpenSubKey($Path -replace '^HKLM\\', '')
}

function Shown([string]$Text) {
    -join ($Text.ToCharArray() | ForEach-Object { if ($Safe.IndexOf($_) -ge 0) { $_ } else { '_' } })
}

# The bytes RegQueryValueExA gives pkgmend, and the value as reg.exe prints
# it; $null when the entry has no "DisplayVersion".
function Read-Value($Key) {
    if ($null -eq $Key -or $Key.GetValueNames() -notcontains 'DisplayVersion') { return $null }
    $kind = $Key.GetValueKind('DisplayVersion')
    $data = $Key.GetValue('DisplayVersion', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
    switch ($kind) {
        { $_ -in 'String', 'ExpandString' } {
            return @{ Bytes = $Ansi.GetBytes([string]$data + "`0"); Shown = $(Shown ([string]$data).Split([char]0)[0]) }
        }
        'MultiString' {
            $joined = -join ($data | ForEach-Object { $_ + "`0" })
            return @{ Bytes = $Ansi.GetBytes($joined + "`0"); Shown = $(Shown ($data -join '\0')) }
        }
        'DWord' { return @{ Bytes = [BitConverter]::GetBytes([int]$data); Shown = ('0x{0:x} (DWORD)' -f $data) } }
        'QWord' { return @{ Bytes = [BitConverter]::GetBytes([long]$data); Shown = ('0x{0:x} (QWORD)' -f $data) } }
        default {
            $bytes = [byte[]]$data
            if ($null -eq $bytes) { $bytes = [byte[]]@() }
            return @{ Bytes = $bytes; Shown = (-join ($bytes | ForEach-Object { '{0:X2}' -f $_ })) + ' (binary)' }
        }
    }
}

# The leading number of the component at $At, as StrToIntA reads it: an
# optional minus sign, then decimal digits (none: 0), in 32-bit arithmetic.
function Get-Number([byte[]]$Text, [int]$At) {
    $negative = $At -lt $Text.Length -and $Text[$At] -eq 0x2D
    if ($negative) { $At++ }
    [long]$n = 0
    while ($At -lt $Text.Length -and $Text[$At] -ge 0x30 -and $Text[$At] -le 0x39) {
        $n = ($n * 10 + $Text[$At] - 0x30) % 4294967296
        $At++
    }
    if ($negative) { $n = (4294967296 - $n) % 4294967296 }
    if ($n -ge 2147483648) { $n -= 4294967296 }
    $n
}

# Whether pkgmend takes the bytes for an old version: a value that does not
# fit its buffer is no version; of one that fills it, the last byte gives
# way to the terminator.
function Test-Old([byte[]]$Bytes) {
    if ($Bytes.Length -gt $ReadSize) { return $false }
    $limit = [Math]::Min($Bytes.Length, $ReadSize - 1)
    $end = [Array]::IndexOf($Bytes, [byte]0, 0, $limit)
    if ($end -lt 0) { $end = $limit }
    [byte[]]$text = @($Bytes | Select-Object -First $end)
    if ((Get-Number $text 0) -ne $OldMajor) { return $false }
    $dot = [Array]::IndexOf($text, [byte]0x2E)
    $minor = 0
    if ($dot -ge 0) { $minor = Get-Number $text ($dot + 1) }
    $OldMinors -contains $minor
}

# What the outcome record says of pkgmend's last run, as detect.cmd words it.
function Get-LastRun {
    $key = Open-Key $ProgramKey 32
    if ($null -eq $key -or $key.GetValueNames() -notcontains 'LastOutcome') { return '; no run recorded' }
    $word = $null
    if ($key.GetValueKind('LastOutcome') -eq 'String') { $word = [string]$key.GetValue('LastOutcome') }
    $known = @($Phrases.Keys | Where-Object { $_ -ceq $word })
    if ($known.Count -ne 1) { return "; the last run's outcome is not one this rule knows" }
    $phrase = '{0} ({1})' -f $Phrases[$known[0]], $known[0]
    $time = $null
    if ($key.GetValueNames() -contains 'LastRun' -and $key.GetValueKind('LastRun') -eq 'String') {
        $time = [string]$key.GetValue('LastRun')
    }
    if ($time -cmatch '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$') {
        return '; the last run, {0}Z, {1}' -f $time.Substring(0, 16), $phrase
    }
    '; the last run ' + $phrase
}

try {
    $acp = [int](Open-Key 'HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage' 64).GetValue('ACP')
    if ('System.Text.CodePagesEncodingProvider' -as [type]) {
        [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
    }
    $Ansi = [System.Text.Encoding]::GetEncoding($acp)
    # Both entries, in the order the tool reads them; either decides.
    $found = $null
    foreach ($entry in ('{0}\InstallShield_{1}' -f $Uninstall, $OldCode), ('{0}\{1}' -f $Uninstall, $OldCode)) {
        $value = Read-Value (Open-Key $entry 32)
        if ($null -ne $value -and (Test-Old $value.Bytes)) { $found = @($value.Shown, $entry); break }
    }
    $newRegistered = $null -ne (Open-Key $NewPackageKey $NewPackageView)
    $last = ''
    if ($null -ne $found -or -not $newRegistered) { $last = Get-LastRun }
} catch {
    Finish 3 'cannot read the 32-bit registry view with {0}' @('.NET''s RegistryKey')
}
if ($null -ne $found) {
    Finish 1 'not repaired, old version {0} still registered in {1}{2}' @($found[0], $found[1], $last)
}
if (-not $newRegistered) {
    Finish 2 'not repaired, new package not registered in {0} ({1}-bit view){2}' @($NewPackageKey, $NewPackageView, $last)
}
Finish 0 'repaired, no old 2.0/2.1 version registered, new package registered in {0}' @($NewPackageKey)
