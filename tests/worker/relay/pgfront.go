package main

import (
	"context"
	"log"
	"net"
	"time"

	"vxtest/worker/relay/pgwire"
)

func (h *harness) servePostgres(l net.Listener, serverVersion string) {
	for {
		c, err := l.Accept()
		if err != nil {
			return
		}
		go h.relayClient(c, serverVersion)
	}
}

// readStartup reads the client's startup packet, declining TLS and GSS
// encryption requests on the way. ok is false for a cancel request.
func readStartup(c net.Conn) (bool, error) {
	for {
		code, _, err := pgwire.ReadPacket(c)
		if err != nil {
			return false, err
		}
		switch code {
		case pgwire.SSLRequest, pgwire.GSSRequest:
			if _, err := c.Write([]byte{'N'}); err != nil {
				return false, err
			}
		case pgwire.CancelRequest:
			return false, nil
		default:
			return true, nil
		}
	}
}

func startupAnswer(serverVersion string) []byte {
	return pgwire.StartupAnswer([][2]string{
		{"server_version", serverVersion}, {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
		{"DateStyle", "ISO, MDY"}, {"integer_datetimes", "on"}, {"IntervalStyle", "postgres"},
		{"standard_conforming_strings", "on"}, {"TimeZone", "UTC"}, {"is_superuser", "off"},
		{"application_name", ""}, {"session_authorization", "relay"},
	})
}

func (h *harness) relayClient(c net.Conn, serverVersion string) {
	defer c.Close()
	ok, err := readStartup(c)
	if err != nil || !ok {
		return
	}
	hst, worker, err := h.worker()
	if err != nil {
		c.Write(pgwire.Error("ERROR", "08006", err.Error()))
		return
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	s, err := hst.NewStream(ctx, worker, "/libp2p-pg")
	cancel()
	if err != nil {
		log.Printf("opening stream: %v", err)
		c.Write(pgwire.Error("ERROR", "08006", err.Error()))
		return
	}
	defer s.Close()
	if _, err := c.Write(startupAnswer(serverVersion)); err != nil {
		s.Reset()
		return
	}
	pgwire.Splice(c, s)
}
