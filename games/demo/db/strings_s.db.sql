-- Texts used only by the server's scripts, per language.
CREATE TABLE language (lang_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE string (string_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE Localization (string_id INTEGER NOT NULL, lang_id INTEGER NOT NULL, Translation TEXT,
                           PRIMARY KEY (string_id, lang_id));

INSERT INTO language (lang_id, name) VALUES (1, 'English');
INSERT INTO string (string_id, name) VALUES (1, 'ServerStarted');
INSERT INTO Localization (string_id, lang_id, Translation) VALUES (1, 1, 'The demo server is running.');
