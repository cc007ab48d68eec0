; HOLD.COM FILE MODE MARKER RELEASE [R|W|RW] [LOCK] [KEEP]
;
; Opens FILE with the share mode MODE (COMPAT, DENYALL, DENYWRITE or DENYWR,
; DENYREAD or DENYRD, DENYNONE) for reading (R, the default), writing (W) or
; both (RW), with LOCK also locks its first byte (INT 21h 5Ch), then creates
; MARKER and keeps FILE open until a file RELEASE exists. Between looks for
; RELEASE it gives the processor away (INT 28h and INT 2Fh 1680h) until the
; next timer tick. Then it closes FILE, or with KEEP leaves that to DOS at
; the program's end. Exit code 0 once released; on a failure a message
; on standard output and exit code 1 (open), 2 (lock), 3 (usage) or
; 4 (marker). Assembled with -DEXE it is an MZ executable that runs the same
; way.
        bits 16
%ifdef EXE
        ; The image loads right after the PSP; CS and SS point back at the
        ; PSP, so the code sees what a .COM program sees.
        org 100h - 20h
        db 'MZ'
        dw (image_end - $$) % 512               ; bytes in the last page
        dw (image_end - $$ + 511) / 512         ; pages
        dw 0                                    ; relocations
        dw 2                                    ; header paragraphs
        dw 1000h                                ; extra paragraphs needed
        dw 0FFFFh                               ; extra paragraphs wanted
        dw 0FFF0h                               ; SS
        dw 0FFFEh                               ; SP
        dw 0                                    ; checksum
        dw 100h                                 ; IP
        dw 0FFF0h                               ; CS
        dw 1Ch                                  ; relocation table
        dw 0                                    ; overlay
        dw 0, 0
%else
        org 100h
%endif

start:
        cld
        mov si, 81h
        call next_word
        mov [file_name], dx
        call next_word
        mov [mode_word], dx
        call next_word
        mov [marker_name], dx
        call next_word
        mov [release_name], dx
        test dx, dx
        jz usage
.option:
        call next_word
        test dx, dx
        jz .options_done
        mov bx, options
        call look_up
        jc usage
        cmp al, 80h
        je .lock
        cmp al, 81h
        je .keep
        mov [access], al
        jmp .option
.lock:
        mov byte [lock_first_byte], 1
        jmp .option
.keep:
        mov byte [keep_open], 1
        jmp .option
.options_done:
        mov dx, [mode_word]
        mov bx, modes
        call look_up
        jc usage

        or al, [access]
        mov ah, 3Dh
        mov dx, [file_name]
        int 21h
        mov cl, 1
        mov dx, open_failed
        jc fail
        mov [handle], ax

        cmp byte [lock_first_byte], 0
        je .marker
        mov ax, 5C00h
        mov bx, [handle]
        xor cx, cx
        xor dx, dx
        xor si, si
        mov di, 1
        int 21h
        mov cl, 2
        mov dx, lock_failed
        jc fail

.marker:
        mov ah, 3Ch
        xor cx, cx
        mov dx, [marker_name]
        int 21h
        mov cl, 4
        mov dx, marker_failed
        jc fail
        mov bx, ax
        mov ah, 3Eh
        int 21h

wait_for_release:
        mov ax, 3D00h
        mov dx, [release_name]
        int 21h
        jnc released
        mov ax, 40h
        mov es, ax
        mov cx, [es:6Ch]
.idle:
        int 28h
        mov ax, 1680h
        int 2Fh
        cmp cx, [es:6Ch]
        je .idle
        jmp wait_for_release

released:
        mov bx, ax
        mov ah, 3Eh
        int 21h
        cmp byte [keep_open], 0
        jne .exit
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
.exit:
        mov ax, 4C00h
        int 21h

usage:
        mov dx, usage_text
        call put_text
        mov ax, 4C03h
        int 21h

%include "common.inc"

modes:
        db 'COMPAT', 0, 00h
        db 'DENYALL', 0, 10h
        db 'DENYWRITE', 0, 20h
        db 'DENYWR', 0, 20h
        db 'DENYREAD', 0, 30h
        db 'DENYRD', 0, 30h
        db 'DENYNONE', 0, 40h
        db 0
options:
        db 'R', 0, 0
        db 'W', 0, 1
        db 'RW', 0, 2
        db 'LOCK', 0, 80h
        db 'KEEP', 0, 81h
        db 0

usage_text:
        db 'usage: HOLD FILE COMPAT|DENYALL|DENYWRITE|DENYREAD|DENYNONE'
        db ' MARKER RELEASE [R|W|RW] [LOCK] [KEEP]', 13, 10, 0
open_failed:    db 'HOLD: open failed, error ', 0
lock_failed:    db 'HOLD: lock failed, error ', 0
marker_failed:  db 'HOLD: marker not created, error ', 0

file_name:      dw 0
mode_word:      dw 0
marker_name:    dw 0
release_name:   dw 0
handle:         dw 0
access:         db 0
lock_first_byte: db 0
keep_open:      db 0
image_end:
