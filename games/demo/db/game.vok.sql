-- The game file: the game's identity.
CREATE TABLE settings (uuid TEXT NOT NULL, title TEXT NOT NULL);
INSERT INTO settings (uuid, title) VALUES ('5b0f3c52-8d7e-4a61-9b2f-0c6a1e9d4f27', 'V/O/K Demo');
