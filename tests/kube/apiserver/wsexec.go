package main

// `kubectl exec` over WebSocket (the v5.channel.k8s.io subprotocol, which
// kubectl 1.30+ tries first): every message carries a channel byte (0 stdin,
// 1 stdout, 2 stderr, 3 error/status, 255 close a channel). The command is
// not run: stdin is echoed to stdout until the client closes stdin, then
// Success is reported on the error channel.

import (
	"bufio"
	"crypto/sha1"
	"encoding/base64"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"net/http"
	"strings"
)

const wsGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

func isWebSocket(r *http.Request) bool {
	return strings.EqualFold(r.Header.Get("Upgrade"), "websocket")
}

func (s *server) wsExec(w http.ResponseWriter, r *http.Request) {
	offered := strings.Split(r.Header.Get("Sec-WebSocket-Protocol"), ",")
	proto := ""
	for _, p := range offered {
		if strings.TrimSpace(p) == "v5.channel.k8s.io" {
			proto = "v5.channel.k8s.io"
		}
	}
	if proto == "" {
		status(w, 400, "BadRequest", "only v5.channel.k8s.io is supported")
		return
	}
	key := r.Header.Get("Sec-WebSocket-Key")
	hj, ok := w.(http.Hijacker)
	if !ok || key == "" {
		status(w, 400, "BadRequest", "not a websocket request")
		return
	}
	conn, rw, err := hj.Hijack()
	if err != nil {
		return
	}
	defer conn.Close()
	sum := sha1.Sum([]byte(key + wsGUID))
	fmt.Fprintf(rw, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"+
		"Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: %s\r\n\r\n", base64.StdEncoding.EncodeToString(sum[:]), proto)
	rw.Flush()
	stdin := r.URL.Query().Get("stdin") == "true" || r.URL.Query().Get("stdin") == "1"
	for stdin {
		op, msg, err := readFrame(rw.Reader)
		if err != nil {
			return
		}
		switch op {
		case 8: // close
			writeFrame(rw.Writer, 8, nil)
			rw.Flush()
			return
		case 9: // ping
			writeFrame(rw.Writer, 10, msg)
			rw.Flush()
			continue
		case 10:
			continue
		}
		if len(msg) == 0 {
			continue
		}
		switch msg[0] {
		case 0:
			writeFrame(rw.Writer, 2, append([]byte{1}, msg[1:]...))
			rw.Flush()
		case 255:
			if len(msg) > 1 && msg[1] == 0 {
				stdin = false
			}
		}
	}
	writeFrame(rw.Writer, 2, append([]byte{3}, []byte(`{"metadata":{},"status":"Success"}`)...))
	writeFrame(rw.Writer, 8, []byte{3, 232})
	rw.Flush()
}

// readFrame returns one whole message (continuations joined); client frames are masked.
func readFrame(r *bufio.Reader) (byte, []byte, error) {
	var opcode byte
	var msg []byte
	for {
		var h [2]byte
		if _, err := io.ReadFull(r, h[:]); err != nil {
			return 0, nil, err
		}
		fin, op := h[0]&0x80 != 0, h[0]&0x0f
		n := uint64(h[1] & 0x7f)
		switch n {
		case 126:
			var b [2]byte
			if _, err := io.ReadFull(r, b[:]); err != nil {
				return 0, nil, err
			}
			n = uint64(binary.BigEndian.Uint16(b[:]))
		case 127:
			var b [8]byte
			if _, err := io.ReadFull(r, b[:]); err != nil {
				return 0, nil, err
			}
			n = binary.BigEndian.Uint64(b[:])
		}
		if n > 1<<24 {
			return 0, nil, errors.New("frame too large")
		}
		var mask [4]byte
		masked := h[1]&0x80 != 0
		if masked {
			if _, err := io.ReadFull(r, mask[:]); err != nil {
				return 0, nil, err
			}
		}
		payload := make([]byte, n)
		if _, err := io.ReadFull(r, payload); err != nil {
			return 0, nil, err
		}
		if masked {
			for i := range payload {
				payload[i] ^= mask[i%4]
			}
		}
		if op >= 8 { // control frames are never fragmented
			return op, payload, nil
		}
		if op != 0 {
			opcode = op
		}
		msg = append(msg, payload...)
		if fin {
			return opcode, msg, nil
		}
	}
}

func writeFrame(w *bufio.Writer, op byte, payload []byte) {
	w.WriteByte(0x80 | op)
	switch n := len(payload); {
	case n < 126:
		w.WriteByte(byte(n))
	case n < 1<<16:
		w.WriteByte(126)
		binary.Write(w, binary.BigEndian, uint16(n))
	default:
		w.WriteByte(127)
		binary.Write(w, binary.BigEndian, uint64(n))
	}
	w.Write(payload)
}
