// Package pgwire holds the pieces of the PostgreSQL wire protocol that the
// test relays' Postgres front ends share: startup-phase packets, the answer
// that stands in for a finished authentication, and carrying a session
// between the client and a libp2p stream.
package pgwire

import (
	"encoding/binary"
	"fmt"
	"io"
	"net"

	"github.com/libp2p/go-libp2p/core/network"
)

// Startup-phase request codes.
const (
	SSLRequest    = 80877103
	GSSRequest    = 80877104
	CancelRequest = 80877102
	ProtocolV3    = 196608
)

// Message frames one backend message.
func Message(kind byte, body []byte) []byte {
	out := make([]byte, 5, 5+len(body))
	out[0] = kind
	binary.BigEndian.PutUint32(out[1:], uint32(4+len(body)))
	return append(out, body...)
}

// Error is an ErrorResponse with the given severity, SQLSTATE and message.
func Error(severity, code, msg string) []byte {
	return Message('E', []byte("S"+severity+"\x00C"+code+"\x00M"+msg+"\x00\x00"))
}

// ReadPacket reads one startup-phase packet: its code and the rest.
func ReadPacket(c net.Conn) (uint32, []byte, error) {
	var hdr [8]byte
	if _, err := io.ReadFull(c, hdr[:]); err != nil {
		return 0, nil, err
	}
	n := binary.BigEndian.Uint32(hdr[0:4])
	if n < 8 || n > 10000 {
		return 0, nil, fmt.Errorf("bad startup length %d", n)
	}
	rest := make([]byte, n-8)
	if _, err := io.ReadFull(c, rest); err != nil {
		return 0, nil, err
	}
	return binary.BigEndian.Uint32(hdr[4:8]), rest, nil
}

// StartupAnswer is what a server sends after authentication, as the
// worker's database connection continues the session: AuthenticationOk,
// the given parameters, BackendKeyData and ReadyForQuery.
func StartupAnswer(params [][2]string) []byte {
	return StartupAnswerWithKey(params, 1, 2)
}

// StartupAnswerWithKey is StartupAnswer with the session's own cancel key.
func StartupAnswerWithKey(params [][2]string, pid, secret uint32) []byte {
	var out []byte
	out = append(out, Message('R', []byte{0, 0, 0, 0})...) // AuthenticationOk
	for _, p := range params {
		out = append(out, Message('S', append(append(append([]byte(p[0]), 0), p[1]...), 0))...)
	}
	key := make([]byte, 8)
	binary.BigEndian.PutUint32(key, pid)
	binary.BigEndian.PutUint32(key[4:], secret)
	out = append(out, Message('K', key)...) // BackendKeyData
	return append(out, Message('Z', []byte{'I'})...)                   // ReadyForQuery
}

// SimpleQuery sends one query over an established session and returns the
// first column of its rows, reading up to ReadyForQuery.
func SimpleQuery(rw io.ReadWriter, sql string) ([]string, error) {
	if _, err := rw.Write(Message('Q', append([]byte(sql), 0))); err != nil {
		return nil, err
	}
	var rows []string
	var failure error
	for {
		var hdr [5]byte
		if _, err := io.ReadFull(rw, hdr[:]); err != nil {
			return nil, err
		}
		n := binary.BigEndian.Uint32(hdr[1:])
		if n < 4 || n > 1<<20 {
			return nil, fmt.Errorf("bad message length %d", n)
		}
		body := make([]byte, n-4)
		if _, err := io.ReadFull(rw, body); err != nil {
			return nil, err
		}
		switch hdr[0] {
		case 'D': // DataRow: column count, then length-prefixed values
			if len(body) >= 6 {
				l := int32(binary.BigEndian.Uint32(body[2:6]))
				if l >= 0 && int(l) <= len(body)-6 {
					rows = append(rows, string(body[6:6+l]))
				}
			}
		case 'E':
			failure = fmt.Errorf("query failed: %q", body)
		case 'Z':
			return rows, failure
		}
	}
}

// Splice carries bytes both ways between the client and the stream until
// both directions end, passing on each half-close.
func Splice(c net.Conn, s network.Stream) {
	done := make(chan struct{})
	go func() {
		io.Copy(s, c)
		s.CloseWrite()
		close(done)
	}()
	io.Copy(c, s)
	if cw, ok := c.(interface{ CloseWrite() error }); ok {
		cw.CloseWrite()
	}
	<-done
}
